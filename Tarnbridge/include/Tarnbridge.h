/*
 * Tarnbridge: the endpoint pass-through library.
 *
 * A host opens a session (ZuOpen), starts the library's network threads
 * (ZuStart), calls the other exports and receives everything that happens
 * asynchronously through one callback (ZuEventCallback). Every export
 * returns a signed 32-bit result: 0 on success, a negative ZU_ERR_* code on
 * failure. Session handles are small positive integers; an export given a
 * handle that is not an open session returns ZU_ERR_SESSION (-1), except
 * ZuClose, which returns 0.
 *
 * Calls that ask an endpoint for a value and wait for its answer return
 * ZU_ERR_NO_ANSWER when none comes, except these, which return 0 without
 * an answer:
 * - ZuGetVolume: 0 when the endpoint does not answer, which is also a
 *   valid volume (the call cannot tell the two apart);
 * - ZuGetHealth: sends the request and returns 0; the sections arrive
 *   later as EVENT_HEALTH, or never;
 * - ZuGetGPIOValues: sends nothing and returns 0 (an endpoint reports its
 *   inputs on its own, as EVENT_GPIO_VALUES);
 * - ZuiComCount, ZuFirstIcom, ZuNextIcom, ZuGetIcom: return 0 and fill
 *   nothing (records arrive as EVENT_IMIN);
 * ZuGetMicType answers at once with the format the endpoint last reported
 * (0 before any). ZU_ERR_NO_DEVICE says that nothing reached the endpoint
 * (see the device commands below); these calls return it, too, when the
 * endpoint has no connection.
 */
#ifndef TARNBRIDGE_H
#define TARNBRIDGE_H

#include <netinet/in.h>
#include <stdint.h>

#if defined(TARNBRIDGE_BUILDING)
#define TARNBRIDGE_API __attribute__((visibility("default")))
#else
#define TARNBRIDGE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
  ZU_SUCCESS = 0,
  ZU_ERR_SESSION = -1,   /* the handle is not an open session */
  ZU_ERR_NO_DEVICE = -3, /* no such device (or not connected, or aborted) */
  ZU_ERR_NO_GROUP = -4,  /* no such group */
  ZU_ERR_NO_ANSWER = -5, /* the endpoint did not answer in time */
  ZU_ERR_BUSY = -6,
  ZU_ERR_NOT_SUPPORTED = -7,
  ZU_ERR_CANNOT_FORWARD = -9,
  ZU_ERR_SOCKET = -10,   /* socket or bind failure */
  ZU_ERR_INVALID = -11,  /* invalid MAC prefix, size or parameters */
  ZU_ERR_TONES = -12,    /* bad tone list */
  ZU_ERR_FIRMWARE = -13, /* invalid firmware image or transfer running */
  ZU_ERR_RANGE = -20,    /* argument out of range */
  ZU_ERR_AUDIO_NOT_STARTED = -21,
  ZU_ERR_AUDIO_STARTED = -22,
  ZU_ERR_THREAD = -23,      /* thread not started */
  ZU_ERR_NOT_SELECTED = -24 /* device connected but not selected for firmware */
};

/* Event codes passed as the first argument of the callback. */
enum {
  EVENT_DEBUG_TEXT = 0,
  EVENT_NEW_CONNECTION = 1,
  EVENT_MIC_DATA = 2,
  EVENT_HEALTH = 3,
  EVENT_AUDIO_REQUEST = 4,
  EVENT_AUDIO_HIGH_MARK = 5,
  EVENT_COMMAND_117 = 6,
  EVENT_AUDIO_DONE = 7,
  EVENT_MIC_OFF = 8,
  EVENT_RECONNECT = 9,
  EVENT_KEY_PRESS = 10,
  EVENT_GPIO_STATE_CHANGE = 11,
  EVENT_MIC_ON = 13,
  EVENT_DISCONNECT = 14,
  EVENT_STATUS_CHANGE = 16,
  EVENT_COMMAND_119 = 17,
  EVENT_RESYNC = 18,
  EVENT_AUTHENTICATION_FAILED = 35,
  EVENT_IMIN = 40,
  EVENT_SETC = 41,
  /* data: a pointer to an int status; the statuses, and why 10 is no
   * proof that the endpoint stored the image, are at ZuFirmwareUpdate. */
  EVENT_FIRMWARE_STATUS = 42,
  EVENT_IMIA = 43,
  EVENT_IMI2 = 44,
  EVENT_COMMAND_90 = 45,
  EVENT_IMIW = 46,
  EVENT_COMMAND_61_62 = 50,
  EVENT_GPIO_VALUES = 51,
  EVENT_EXT_BOARDS = 52,
  EVENT_SERIAL_DATA = 53,
  EVENT_KEY_DEBOUNCE = 61,
  EVENT_CONSOLE_CONSOLE_READY = 100,
  EVENT_COMMAND_201 = 115,
  EVENT_COMMAND_203 = 116,
  EVENT_COMMAND_130 = 120,
  EVENT_DEVICE_CLEARED = 130
};

/* ZuOpen flags. */
#define ZU_OPEN_STDCALL_CALLBACK 0x2 /* accepted; x86-64 has one calling convention */
#define ZU_OPEN_UDP_RTP 0x4          /* a UDP RTP socket for every new device connection */

/* The 16-byte IPv4 socket address given to ZuStart: family AF_INET (2),
 * port in network order; the listener binds to all local addresses. */
typedef struct sockaddr_in ZuListenAddress;

/* What the library tells the host about one endpoint. */
typedef struct DeviceIdentity {
  uint32_t status; /* non-zero when the connection is usable; low byte: state */
  char name[49];   /* location name, NUL-terminated */
  uint8_t mac[6];
  struct sockaddr_in address; /* the device's UDP source address (network order) */
  uint32_t statusSequence;    /* advanced with every status change */
} DeviceIdentity;

/* The host callback. Device and data belong to the library and are valid
 * only during the call; the result is ignored. It runs on the library's
 * threads or on the thread that called an export. */
typedef int (*ZuEventCallback)(int eventCode, int deviceId, DeviceIdentity* device, void* eventData,
                               void* userData);

/* Lifecycle. ZuOpen, ZuStart, ZuStartAtAddress, ZuStop and ZuClose called
 * from inside a callback while another of them runs on another thread
 * return ZU_ERR_BUSY at once (the running call may be waiting for that very
 * callback to return); called from any other thread they wait their turn.
 * ZuStart from a callback on one of the library's own session threads
 * (UDP receive, listener, collector) also returns ZU_ERR_BUSY: a restart
 * must end that very thread. ZuStart returns ZU_ERR_THREAD when one of its
 * threads cannot be started; it then leaves nothing running or bound, and
 * may be called again. */
TARNBRIDGE_API int ZuDllVersion(int* major, int* minor, int* build);
TARNBRIDGE_API int ZuOpen(int* outHandle, int* flags, ZuEventCallback callback, void* userData);
TARNBRIDGE_API int ZuStart(int handle, const ZuListenAddress* listenAddress, int threadPriority,
                           int reserved1, int reserved2, char* outText, int* outValue);
/* ZuStartAtAddress: ZuStart with port (host order) on the dotted address
 * text; ZU_ERR_INVALID for a null address. The listener binds to every
 * local address whatever the text says, so any text is taken. */
TARNBRIDGE_API int ZuStartAtAddress(int handle, const char* address, int port, int threadPriority,
                                    int reserved1, int reserved2, char* outText, int* outValue);
/* ZuStop is library-wide: the network threads, sockets and endpoint
 * records are shared by all sessions. Stopping one session ends them for
 * every session. A second session B, left open, then sees:
 * - its endpoint connections and its TCP listener end without an
 *   EVENT_DISCONNECT, and its device ids are refused (ZU_ERR_NO_DEVICE);
 * - no library-wide events (only the texts its own calls raise to it)
 *   until some session calls ZuStart;
 * - its shared RTP thread ended (ZuRTPConfig again after its ZuStart);
 *   its groups and passwords are kept (the stopped session's are freed);
 * - the timer and the STUN listener still running.
 * B gets its listener and connections back by calling ZuStart itself.
 * ZuClose of a started session stops it first, with the same effect on
 * the other sessions; ZuClose of a session that was never started (or is
 * stopped) leaves the others as they are. The last ZuClose also ends the
 * timer, the STUN listener and the adapter sockets. A ZuOpen that fails
 * (ZU_ERR_SOCKET, the command or audio port taken) leaves no session: the
 * handle it wrote is refused by every export and its callback is never
 * called again. A ZuStart, ZuStop or ZuClose that waits its turn behind a
 * ZuClose of the same session returns as for a closed session
 * (ZU_ERR_SESSION; ZuClose: 0) and makes nothing. */
TARNBRIDGE_API int ZuStop(int handle);
TARNBRIDGE_API int ZuClose(int handle);
TARNBRIDGE_API int ZuSetDebug(int on);
TARNBRIDGE_API int ZuTestConnection(int handle, int reserved);
TARNBRIDGE_API int ZuSetKeepAliveInterval(int handle, int seconds);
TARNBRIDGE_API int ZuDebugInformation(int handle, int reserved);

/* Endpoint connections. An endpoint connects to the listener, gives its MAC
 * and name and its version banner, and logs in (a two-way digest exchange)
 * when the session holds a password for its MAC (ZuSetIntercomPassword).
 * The host is told of a connection once all that is done, with
 * EVENT_NEW_CONNECTION, or EVENT_RECONNECT when the endpoint comes back and
 * keeps its id (its status sequence then goes on one past that of the
 * EVENT_DISCONNECT before it).
 *
 * Before that, a connection reaches the host only as a failed login, and
 * no export reaches it:
 * - its device events (microphone, keys, status, health, inputs, answers,
 *   texts) are dropped; the configuration record it sends meanwhile
 *   (EVENT_IMIN, EVENT_SETC; the newest one) is held and raised just after
 *   the announcement, under the id announced. Nothing is raised under an
 *   id the host was not told of;
 * - lookups by id or by MAC never find it: an export addressed to an id or
 *   a MAC reaches the endpoint's announced connection, or its record from
 *   discovery, never this one;
 * - a failed login raises EVENT_AUTHENTICATION_FAILED with status 0 (not
 *   usable) in its identity and that connection's own id, which no other
 *   event carries; the text says why: "Authentication from Server failed"
 *   (a wrong answer), "No authentication answer from device" (none within
 *   10 s), "Authentication from device failed" (the endpoint refused the
 *   answer the library gave to its challenge; a refusal without one is not
 *   reported). Each login is challenged with a new random nonce, and the
 *   library answers no challenge, by TCP or by datagram, that repeats one
 *   of its own sent on a connection still open;
 * - a connection's first MAC is its own: another MAC, announced at any
 *   time (while identifying itself, logging in, or running), ends that
 *   connection, and no record changes hands.
 *
 * Keep-alive and dead links. After 10 s without data from an endpoint the
 * library pings it; an endpoint that honours the keep-alive interval
 * (ZuSetKeepAliveInterval, 5 s unless set) is pinged after the interval
 * plus 5 s instead. An endpoint whose settings ask for ping answers is
 * disconnected 5 s after a ping it did not answer. Data the library sent
 * that the endpoint has not acknowledged for 13 s ends the connection (the
 * system sees it at its next retransmission, on a local network well under
 * a second later): a link that died without an end (a cable pulled, an
 * endpoint switched off) is found, and EVENT_DISCONNECT raised, at most
 * 15 s after the first ping that follows the endpoint's last data: within
 * 25 s of that data (within the interval plus 20 s for an endpoint that
 * honours the keep-alive interval). */

/* Discovery and the endpoint list. A MAC is 6 bytes; all ones means every
 * endpoint. Records arrive as EVENT_IMIN / EVENT_SETC. A record by datagram
 * that names the MAC of a connected endpoint but comes from another address
 * than its connection is ignored (an endpoint answers from the address it
 * connected from): it changes neither that endpoint's record nor the
 * address its settings go to. A challenge by datagram ("CHAL") of that kind
 * is not answered, and the record kept for the endpoint is not repeated to
 * its sender. */
TARNBRIDGE_API int ZuFindIntercom(int handle, const uint8_t* mac, int broadcast);
TARNBRIDGE_API int ZuFindIntercomAtAddress(int handle, const uint8_t* mac, uint32_t addressNetworkOrder);
TARNBRIDGE_API int ZuiComCount(int handle, int reserved);
TARNBRIDGE_API int ZuFirstIcom(int handle, void* a, void* b, void* c);
TARNBRIDGE_API int ZuNextIcom(int handle, void* a, void* b, void* c);
TARNBRIDGE_API int ZuGetIcom(int handle, void* a, void* b, void* c);

/* Settings, passwords and SIP call control. ZuSetIntercom flags: bit 0
 * broadcast, bit 1 send to the device's last known address. With device id
 * 0 the endpoint is found by the record's MAC (its announced connection
 * first); with any other id it is that device, whose MAC the record must
 * carry (ZU_ERR_INVALID if not; ZU_ERR_NO_DEVICE when no device the host
 * was told of has the id), and when that device is connected the record
 * goes to it and to no other connection. The record goes over the
 * connection when the endpoint takes records there, else as a datagram;
 * ZU_ERR_NO_DEVICE when it was to go over the connection and could not be
 * sent whole. ZuSetIntercomAudioProfile finds the endpoint by the block's
 * MAC in the same way. The three ZuSIP* calls need the endpoint's
 * connection, as the device commands below. */
TARNBRIDGE_API int ZuSetIntercom(int handle, int deviceId, const uint8_t* record, int size, int flags);
TARNBRIDGE_API int ZuSetIntercomAudioProfile(int handle, int reserved, const uint8_t* block, int size,
                                             int broadcast);
TARNBRIDGE_API int ZuSetIntercomPassword(int handle, const uint8_t* mac, const char* user,
                                         const char* password);
TARNBRIDGE_API int ZuSIPCallExtension(int handle, int deviceId, const char* extension);
TARNBRIDGE_API int ZuSIPDisconnect(int handle, int deviceId);
TARNBRIDGE_API int ZuSIPOutdial(int handle, int deviceId);

/* Device commands, on one connected endpoint. A call that waits for the
 * endpoint's answer (2 s; ZU_ERR_NO_ANSWER without one; ZuGetVolume waits
 * 3 s and gives 0) returns ZU_ERR_BUSY at once when made from a callback
 * on that endpoint's own connection thread. ZuConexantReadWriteReg and
 * ZuZCReadWriteReg take only the answer for their register, and
 * ZuGetExtBoardBank only that for its bank and half: past an answer for
 * another (a late one) the call waits on; a register answer is raised as
 * EVENT_COMMAND_201 or EVENT_COMMAND_203 whichever it is. Null pointers
 * and negative lengths give ZU_ERR_RANGE (tones: ZU_ERR_TONES) and send
 * nothing, and so does a number that does not fit its place in the frame: ZuRingIntercom's value (1..255; 0 gives
 * ZU_ERR_NO_DEVICE), ZuSendSerialData's channel (0..255), the register of
 * ZuConexantReadWriteReg (0..65535) and ZuZCReadWriteReg (0..255) and the
 * value either writes (0..255; a read does not look at it). A negative id
 * given to ZuPlayTones or ZuOpenDoor names a group (below): ZU_ERR_NO_GROUP
 * when the session has none of that id.
 *
 * These need the endpoint's TCP connection: ZuGetHealth, ZuDisconnect,
 * ZuResetConnection, ZuSendCmd, ZuSetExtBoardPort, ZuGetExtBoards,
 * ZuGetExtBoardBank, ZuSendSerialData, ZuSetVolume, ZuGetVolume,
 * ZuListenIcom, ZuRingIntercom, ZuPlayTones and ZuOpenDoor (for a device
 * id), ZuConexantReadWriteReg, ZuZCSelectZoneGroup, ZuZCSetZoneFrame,
 * ZuZCReadWriteReg, ZuSIPCallExtension, ZuSIPDisconnect, ZuSIPOutdial,
 * ZuRTPStart, ZuRTPStartMicTo, ZuRTPStop, ZuRTPStopMic,
 * ZuRTPStartSpeakerFrom and ZuRTPStopSpeaker (for a device id), and
 * ZuForwardIcom for an endpoint whose status is not 0. Each returns
 * ZU_ERR_NO_DEVICE, after its argument checks, when no connection took its
 * frame: the endpoint is known only from discovery, its connection has
 * ended, or the connection failed or was ended during the send (the
 * endpoint may then have received part of the frame); ZU_ERR_BUSY when a
 * firmware transfer took the connection meanwhile. A
 * call that waits for an answer then returns at once. ZuListenIcom without
 * a connection still sets the status to 0 with EVENT_STATUS_CHANGE.
 * ZuForwardIcom to an endpoint whose status is 0, and ZuRetrieveIcom,
 * send the "FWRD" datagram instead, which needs no connection, and return
 * 0. ZuDisconnect and ZuResetConnection end the connection at once:
 * EVENT_DISCONNECT follows within milliseconds (for ZuResetConnection
 * before it returns, unless called from a callback on that connection or
 * from the EVENT_KEY_PRESS of a debounced key of that endpoint: then once
 * that callback returned). */
TARNBRIDGE_API int ZuGetHealth(int handle, int deviceId, int section);
TARNBRIDGE_API int ZuDisconnect(int handle, int deviceId);
TARNBRIDGE_API int ZuResetConnection(int handle, int deviceId);
TARNBRIDGE_API int ZuSendCmd(int handle, int deviceId, const uint8_t* bytes, int length);
TARNBRIDGE_API int ZuSetExtBoardPort(int handle, int deviceId, int bank, int half, int port, int value);
TARNBRIDGE_API int ZuGetExtBoards(int handle, int deviceId, int* outBoards /* int[3] */);
/* Any bank and half are taken: only bank & 7 and half & 1 are used. */
TARNBRIDGE_API int ZuGetExtBoardBank(int handle, int deviceId, int bank, int half, int* outValue);
TARNBRIDGE_API int ZuSendSerialData(int handle, int deviceId, int channel, int length, const uint8_t* bytes);
TARNBRIDGE_API int ZuSetVolume(int handle, int deviceId, int reserved, int volume);
TARNBRIDGE_API int ZuGetVolume(int handle, int deviceId);
TARNBRIDGE_API int ZuGetMicType(int handle, int deviceId);
TARNBRIDGE_API int ZuListenIcom(int handle, int deviceId, int audioFormat, int on);
TARNBRIDGE_API int ZuForwardIcom(int handle, int deviceId, const struct sockaddr_in* target);
TARNBRIDGE_API int ZuRetrieveIcom(int handle, int deviceId);
TARNBRIDGE_API int ZuRingIntercom(int handle, int deviceId, int value);
TARNBRIDGE_API int ZuPlayTones(int handle, int deviceId, const uint8_t* tones, int length);
/* seconds 0 opens the door relay, -1 closes it; any other number (also a
 * negative one) asks for the endpoint's own timed opening: the number
 * itself is not sent, so any value is taken. */
TARNBRIDGE_API int ZuOpenDoor(int handle, int deviceId, int seconds);
TARNBRIDGE_API int ZuConexantReadWriteReg(int handle, int deviceId, int write, int reg, int* value);
TARNBRIDGE_API int ZuGetGPIOValues(int handle, int a, int b);
TARNBRIDGE_API int ZuSetGPIOValue(int handle, int a, int b, int c);
/* A zone controller: group 0..9, a 12-byte zone frame, its registers. */
TARNBRIDGE_API int ZuZCSelectZoneGroup(int handle, int deviceId, int group);
TARNBRIDGE_API int ZuZCSetZoneFrame(int handle, int deviceId, const uint8_t* frame, int size);
TARNBRIDGE_API int ZuZCReadWriteReg(int handle, int deviceId, int write, int reg, int* value);
/* Key debounce: a key (1..256) of one endpoint (or of every endpoint, MAC
 * all ones) is reported once its new state held for 1..1000 ms; -1 masks it
 * off, 0 removes the setting. A key or a time outside these ranges gives
 * ZU_ERR_RANGE and changes nothing. A new or changed time raises
 * EVENT_KEY_DEBOUNCE to the calling session. A change still waiting for its
 * hold when the endpoint's connection ends is dropped: no key of an
 * endpoint follows its EVENT_DISCONNECT. */
TARNBRIDGE_API int ZuDebounceDeviceKey(int handle, const uint8_t* mac, int key, int milliseconds);
/* The STUN listener (library-wide; port in host order): binding requests
 * are received and checked, never answered. A second call restarts it, on
 * its new port; when that port cannot be bound (ZU_ERR_SOCKET) the
 * running listener stays as it was. ZuStop leaves it running; the last
 * ZuClose stops it. */
TARNBRIDGE_API int ZuStunStart(int handle, int port);
/* Groups: sets of endpoints addressed as one (ids are negative: group n
 * is -n and uses UDP port 5002 + n). ZuCreateGroup takes a list of live
 * device ids (flag non-zero: an empty group, with no list); it gives
 * ZU_ERR_BUSY when no group number is free and ZU_ERR_SOCKET when no
 * adapter can bind the group's port. ZuCreateGroupAddress makes a group
 * that sends RTP to a multicast address (network order) and port (host
 * order). ZuSelectIntercom selects (1) or deselects (0) an endpoint or
 * every member of a group for the caller (flags bit 0: skip members that
 * are missing or busy); ZU_ERR_BUSY when taken. ZuGetGroup with count 0
 * returns the member count, else copies up to count member ids.
 * ZuSetMulticastFeatures takes a dotted multicast address (ZU_ERR_RANGE
 * otherwise), a TTL and feature bits (bit 0: one address per group; bit 1:
 * the group port in datagrams; neither given means both); ZU_ERR_SOCKET
 * when an adapter could not join the address (the settings are kept). A group id given to
 * ZuPlayTones or ZuOpenDoor reaches the members selected into it.
 * Members that change while the group's audio plays:
 * - a member selected into the group during a clip (ZuAddToGroup, then
 *   ZuSelectIntercom of the group with flags bit 0) joins that clip: it is
 *   told to play before its first byte, in its own audio form, and gets
 *   the end of play with the others;
 * - ZuRemoveFromGroup of a member selected into the group lets it go: when
 *   the group's audio plays to it, it gets the end of play after the last
 *   byte it was sent (and nothing after), then it is idle (with
 *   EVENT_STATUS_CHANGE), deselected, and free to be selected alone or
 *   into another group. The same without audio;
 * - ZuSelectIntercom of the group with select 0 lets every member go in
 *   the same way (the group keeps its members and its audio, which plays
 *   to nobody until members are selected again);
 * - a member whose connection ends while the group's audio plays to it
 *   over that connection (a TCP group, or an RTP member) leaves the clip:
 *   its next connection (EVENT_RECONNECT) is not selected and gets
 *   nothing of the clip, its end of play included, so it may play audio
 *   of its own meanwhile; selected into the group again, it joins as
 *   above. */
TARNBRIDGE_API int ZuCreateGroup(int handle, int* outGroup, const int* deviceIds, int count, int flag);
TARNBRIDGE_API int ZuCreateGroupAddress(int handle, int* outGroup, uint32_t addressNetworkOrder, int port);
TARNBRIDGE_API int ZuAddToGroup(int handle, int group, int deviceId);
TARNBRIDGE_API int ZuRemoveFromGroup(int handle, int group, int deviceId);
TARNBRIDGE_API int ZuDeleteGroup(int handle, int group);
TARNBRIDGE_API int ZuSelectIntercom(int handle, int id, int select, int flags);
TARNBRIDGE_API int ZuSetMulticastFeatures(int handle, const char* addressText, int ttl, int bits);
TARNBRIDGE_API int ZuGetGroup(int handle, int group, int* outMembers, int count);
/* RTP control: where an endpoint sends its microphone (ZuRTPStartMicTo)
 * and from where it plays its speaker (ZuRTPStartSpeakerFrom; a group id
 * reaches the members selected into it). Ports in host order, addresses
 * as dotted text written out in full, the code 0..255 (ZU_ERR_RANGE
 * otherwise). ZuRTPStart sends both, after the RTCP settings when rtcp is
 * non-zero (which carry each port + 1: ports up to 65534 then). For a
 * device id they need its connection, as the device commands (above); a
 * call of several frames returns at the first the connection did not take.
 * ZuRTPIcomConfig sets the endpoint's own RTP port (set and port non-zero).
 * ZuRTPConfig gives the session one shared RTP port for the devices that
 * connect after it (enable 0 ends it; ZU_ERR_SOCKET when the port is in
 * use or cannot be bound); ZuStop ends it. */
TARNBRIDGE_API int ZuRTPConfig(int handle, int port, int enable);
TARNBRIDGE_API int ZuRTPIcomConfig(int handle, int deviceId, int port, int set);
TARNBRIDGE_API int ZuRTPStart(int handle, int deviceId, int code, int port, const char* micAddress, int micPort,
                              const char* speakerAddress, int speakerPort, int rtcp, int value);
TARNBRIDGE_API int ZuRTPStartMicTo(int handle, int deviceId, int code, int port, const char* address, int port2);
TARNBRIDGE_API int ZuRTPStartSpeakerFrom(int handle, int id, int code, int port, const char* address,
                                         int port2);
TARNBRIDGE_API int ZuRTPStop(int handle, int deviceId);
TARNBRIDGE_API int ZuRTPStopMic(int handle, int deviceId);
TARNBRIDGE_API int ZuRTPStopSpeaker(int handle, int id);
/* Audio from the host, 8-bit at 8000 bytes per second, to one endpoint or
 * to a group (a negative id). ZuStartAudio opens it (type bit 0: file mode,
 * bit 1: u-law); ZU_ERR_AUDIO_STARTED when open already. How a group's
 * audio goes (further type bits; without bit 2 over each member's TCP
 * connection; an address group always by RTP to its address):
 *   0x04  over UDP: "BRDC" tells each member, audio datagrams go to
 *         255.255.255.255 port 1459;
 *   0x10  with 0x04: to each member's own address instead (members that
 *         take RTP, in a session opened with ZU_OPEN_UDP_RTP, get an RTP
 *         stream of their own);
 *   0x40  with 0x04: to the group's multicast address and port instead
 *         (members of firmware 7.2 or later that take RTP play the
 *         group's RTP stream); 0x20 sends to the broadcast address too;
 *   0x80  "BRDC" goes to 255.255.255.255 instead of each member.
 * In stream mode
 * every ZuSendAudio goes out as it comes (held until 1024 bytes over TCP);
 * in file mode the library asks for the clip with EVENT_AUDIO_REQUEST
 * (ZuAudioRequest), each ZuSendAudio answering one request, plays it at
 * its pace and raises EVENT_AUDIO_DONE. ZuEndAudio closes it: in file mode
 * at the end of the clip, or at once with immediately non-zero. Without
 * ZuStartAudio both give ZU_ERR_AUDIO_NOT_STARTED; a negative length or a
 * null buffer gives ZU_ERR_RANGE.
 *
 * Every byte a ZuSendAudio takes with 0 is played, in the clip that was
 * open when it was called and before that clip's end of play. A piece is
 * taken whole or refused whole (then nothing of it is sent). Limits:
 * - to an endpoint: a piece of any length is taken whole. Over TCP it goes
 *   out within the call (which returns once the connection has taken it,
 *   as fast as the endpoint reads). Into an RTP stream the call waits
 *   until the stream has room for it (at most one second of audio waits
 *   in it), so a host faster than 8000 bytes/s is held to the stream's
 *   pace. A file-mode answer of any length is taken whole.
 * - to a group: at most 4096 bytes per call, and at most 4096 bytes in all
 *   answering one request in file mode (ZU_ERR_RANGE beyond, nothing
 *   taken). A stream goes out as it comes: the host paces its calls at
 *   8000 bytes/s (a group's RTP stream holds a faster host to its pace, as
 *   above).
 * A stream starts with its first piece, in the endpoint's own audio form
 * (plain, DLE-escaped or RTP), which its capability word tells: that word
 * comes just after EVENT_NEW_CONNECTION and is waited for, up to 2 s. A
 * piece given by another thread while the first one starts the stream
 * waits for that start and follows it. A clip (file mode) waits in the
 * same way before its start command, and ends unplayed (with
 * EVENT_AUDIO_DONE) when the word does not come. The play thread takes
 * each answer as soon as ZuSendAudio gives it, from any thread.
 * ZuSendAudio's refusals:
 *   ZU_ERR_AUDIO_NOT_STARTED  no audio is open, or the clip it was called
 *       for was ended (by ZuEndAudio on another thread) before the piece
 *       could be taken; nothing of the piece is played.
 *   ZU_ERR_RANGE  a negative length, a null buffer, or more than a group's
 *       limit.
 *   ZU_ERR_NO_DEVICE  the endpoint's connection (or its RTP stream) has
 *       ended, or ended while the piece went out: not all of it reached
 *       the endpoint.
 *   ZU_ERR_NO_ANSWER  the first piece of a stream: the endpoint's
 *       capability word did not come within 2 s. Nothing was sent; the
 *       piece may be given again.
 *   ZU_ERR_BUSY  the same piece given from a callback on that endpoint's
 *       own connection thread (EVENT_NEW_CONNECTION among them), which
 *       reads the word and cannot wait for it: give the first piece from
 *       another thread.
 * ZuStartAudio gives ZU_ERR_BUSY for an endpoint to which a group's audio
 * plays, until that audio has ended (a group in turn leaves out a member
 * that plays audio of its own). A clip to a group that cannot start
 * (ZU_ERR_NO_GROUP, ZU_ERR_THREAD) leaves the group's audio not started.
 * ZuEndAudio gives ZU_ERR_AUDIO_NOT_STARTED, for a group as for an
 * endpoint, when no audio is open, also once it has ended; while a clip
 * still plays out, a further call gives 0 (immediately non-zero cuts it).
 * Each clip of a group's RTP stream (and of the stream each RTP member of
 * a unicast group plays) is a stream of its own: the payload type of its
 * own audio type (0 u-law, 100 linear), a new SSRC, sequence numbers and
 * timestamps from 0, the marker on its first packet.
 * An RTP stream carries 160 bytes per packet: the last bytes of a clip
 * that do not fill a packet go out in a last packet filled up with
 * silence (0x7f), before the stream's closing packet. An RTP stream, and
 * the play of a clip in file mode, keep to their clock: what a busy
 * machine held up is made up afterwards at twice the pace (up to one
 * second of lateness), so the endpoint gets back the lead it was given
 * at the start. */
TARNBRIDGE_API int ZuStartAudio(int handle, int id, uint32_t type);
TARNBRIDGE_API int ZuSendAudio(int handle, int id, const uint8_t* buffer, int length);
TARNBRIDGE_API int ZuEndAudio(int handle, int id, int immediately);

/* Firmware. ZuFirmwareUpdate loads an endpoint image ("Wiznet" or "SSVK")
 * into the endpoint with that MAC; ZuWifiFirmwareUpdate a "DLVK" image into
 * a connected WiFi endpoint and ZuZCFirmwareUpdate an image into a
 * connected zone controller. Each checks the image whole before anything
 * is sent (endpoint images: at most 512 KiB; "DLVK" images: at most 1 MiB;
 * zone controller images: at most 65535 bytes; a larger one is invalid)
 * and then transfers it on a thread of its own; progress and the
 * outcome reach the owning session as EVENT_FIRMWARE_STATUS (data: a
 * pointer to an int status). Results: ZU_ERR_FIRMWARE for an invalid image
 * or a transfer already running for the endpoint (one that still runs for
 * it since before it connected again, under the same id, counts),
 * ZU_ERR_BUSY for a busy device,
 * ZU_ERR_NOT_SELECTED for a connected endpoint that is not selected,
 * ZU_ERR_RANGE for an image format the endpoint cannot take, ZU_ERR_THREAD
 * when the thread could not start. While a transfer uses an endpoint's
 * command connection, the device commands return ZU_ERR_BUSY.
 *
 * Statuses. A call refused for a running transfer, a busy or unselected
 * device or a thread that could not start raises none. Any other call
 * raises 1 (accepted) and then exactly one final status; in between only
 * progress statuses, 1..4 and 100..199, none of which is ever a final
 * one: 2 (thread starting), 3 ("Wiznet" transfer starting), 4 (connected,
 * sending), 100 + p (p percent sent, at most 99: an image sent whole
 * leaves it at 199) and, on the WiFi and zone controller
 * transfers, one status for each answer of the endpoint after which the
 * transfer goes on, whatever step byte the answer carries: 1 for an answer
 * before any block or frame was sent, else 100 + p, p at most 99 (the
 * step byte itself is never raised). Final statuses:
 *   10  endpoint image: sent, the endpoint acknowledged every byte of it,
 *       and it answered with a non-zero byte, said nothing within 5 s, or
 *       (on its firmware port) closed the connection in order without a
 *       byte. Silence is no proof that the image was stored (the endpoint
 *       took it, and may not have written it): a host that needs proof
 *       looks for the endpoint's new firmware version once it restarted.
 *       WiFi endpoint: the endpoint reported the whole image complete.
 *   200 zone controller: every frame answered and the end frame sent.
 *   20  WiFi endpoint or zone controller failed: refused the start, a block
 *       or frame went unanswered or was refused, the WiFi endpoint reported
 *       the image complete early or not at all after the last block, or
 *       the connection ended.
 *   -1  the connection to the endpoint failed; -2 invalid image (with
 *       ZU_ERR_FIRMWARE); -3 the endpoint rejected the image; -4 sending
 *       failed: a send failed, or while waiting for the endpoint's answer
 *       the connection was reset or failed (or, the command connection,
 *       ended); -5 the endpoint cannot take the image.
 * The transfer's slot is free when the final status is raised: a new
 * transfer for the device may be asked for from that very callback.
 * ZuStop, and ZuClose of a started session, cut running transfers: each
 * raises -4 before the call returns (nothing comes after ZuClose returns),
 * and its connection to the endpoint ends with a reset, so the endpoint
 * sees an error and never takes a cut image for a whole one. This holds
 * when the stop is called from a transfer's own callback too: its -4 is
 * raised inside that call, and its thread ends once the callback returns.
 * A transfer whose connection ends otherwise (the endpoint dropped it, or
 * ZuDisconnect) ends with -4, or 20 for a WiFi endpoint or zone controller.
 * Each transfer has its own stop state: only the end of a connection the
 * endpoint had when the transfer was asked for cuts it. An endpoint whose
 * command connection ended before (EVENT_DISCONNECT) is updated over its
 * firmware port like one known only from discovery, also from the callback
 * of an earlier transfer's final status.
 * A transfer that makes no progress ends: on the firmware port, when the
 * connection takes no byte of the image for 20 s, or once all of it is
 * sent the endpoint acknowledges none of the bytes still outstanding for
 * 20 s (it went away without a reset; what the system's buffers hold never
 * reached it), with -4, its connection reset; on the command connection,
 * when a send stalls for 10 s (-4, or 20 for a WiFi endpoint or zone
 * controller), or the endpoint acknowledges nothing more of an endpoint
 * image sent whole for 10 s (-4, the connection reset): either ends the
 * connection. The waits for the endpoint's answers are bounded too: 5 s
 * after an endpoint image, 30 s for each answer of a WiFi endpoint, 20 s
 * for a zone controller's answer to the start and 5 s for each frame's.
 * Other transfers go on.
 * ZuClose of a session that was not started stops nothing: a transfer that
 * reports to it goes on unheard.
 *
 * ZuSendIntercomWifiCommand sends a WiFi endpoint its 522-byte settings
 * block (the second argument is not read); ZU_ERR_INVALID for a wrong size,
 * type or MAC. */
TARNBRIDGE_API int ZuFirmwareUpdate(int handle, const uint8_t* mac, const uint8_t* image, int length);
TARNBRIDGE_API int ZuWifiFirmwareUpdate(int handle, int id, const uint8_t* image, int length);
TARNBRIDGE_API int ZuZCFirmwareUpdate(int handle, int id, const uint8_t* image, int length);
TARNBRIDGE_API int ZuSendIntercomWifiCommand(int handle, void* ignored, const uint8_t* config, int size,
                                             int broadcast);
/* Server audio, text to speech and server queues: ZU_ERR_NOT_SUPPORTED. */
TARNBRIDGE_API int ZuPlayServerAudio(int handle, void* a, void* b, void* c);
TARNBRIDGE_API int ZuSayText(int handle, void* a, void* b, void* c);
TARNBRIDGE_API int ZuTransferAudio(int handle, int deviceId);
TARNBRIDGE_API int ZuDeleteServerCQ(int handle, int deviceId);

/* Not supported by this library: after the handle check they return
 * ZU_ERR_NOT_SUPPORTED and do nothing. */
TARNBRIDGE_API int ZuGetServerTime(int handle);
TARNBRIDGE_API int ZuCapabilities(int handle, int a);
TARNBRIDGE_API int ZuMonitorDevice(int handle, int a, int b);
TARNBRIDGE_API int ZuSysVarCreateKey(int handle, void* a, void* b, void* c);
TARNBRIDGE_API int ZuSysVarSubscribe(int handle, void* a, void* b, void* c);
TARNBRIDGE_API int ZuSysVarSetValue(int handle, void* a, void* b, void* c, void* d);
TARNBRIDGE_API int ZuSysVarGetValue(int handle, void* a, void* b, void* c, void* d);
TARNBRIDGE_API int ZuSysVarDeleteValue(int handle, void* a, void* b, void* c, void* d);
TARNBRIDGE_API int ZuFileWrite(int handle, void* a, void* b, void* c, void* d, void* e, void* f);
TARNBRIDGE_API int ZuFileRead(int handle, void* a, void* b, void* c, void* d);
TARNBRIDGE_API int ZuFileDelete(int handle, void* a, void* b, void* c, void* d);
TARNBRIDGE_API int ZuFileInfo(int handle, void* a, void* b, void* c, void* d, void* e);
TARNBRIDGE_API int ZuResendSettings(int handle);
TARNBRIDGE_API int ZuFileCreate(int handle, void* a);
TARNBRIDGE_API int ZuGetGroupMembers(int handle, void* a);
TARNBRIDGE_API int ZuOverrideConsoles(int handle, void* a);
TARNBRIDGE_API int ZuRefreshSettings(int handle, void* a);

#ifdef __cplusplus
}
#endif

#endif /* TARNBRIDGE_H */
