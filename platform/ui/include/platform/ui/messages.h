// Message and notification numbers, posted messages with their payloads,
// and the queue they wait in. Part of the dialog layer (ui.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ui {

class App;
class Wnd;
class Dialog;

using Handle = std::uint32_t;  // 0: no window

// ---- Message, command and notification numbers ----------------------------
enum : std::uint32_t {
  WM_NULL = 0x0000,
  WM_DESTROY = 0x0002,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_CLOSE = 0x0010,
  WM_NOTIFY = 0x004E,
  WM_INITDIALOG = 0x0110,
  WM_COMMAND = 0x0111,
  WM_SYSCOMMAND = 0x0112,
  WM_TIMER = 0x0113,
  WM_USER = 0x0400,
  WM_LBUTTONUP = 0x0202,   // lParam of a tray-icon click
  WM_APP = 0x8000,
  UIM_ACTION = 0xC001,  // a user action from a backend (ActionPayload)
};

// WM_COMMAND notification codes (high word of wParam).
enum : int {
  BN_CLICKED = 0,
  CBN_SELCHANGE = 1, LBN_SELCHANGE = 1,
  EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300,
};

// WM_NOTIFY codes.
enum : int {
  NM_CLICK = -2, NM_DBLCLK = -3,
  LVN_ITEMCHANGING = -100, LVN_ITEMCHANGED = -101, LVN_ITEMACTIVATE = -114,
  TCN_SELCHANGE = -551, TCN_SELCHANGING = -552,
};

// System commands (WM_SYSCOMMAND wParam). Ids below 0xF000 are the
// program's own items appended to the system menu.
enum : int { SC_CLOSE = 0xF060 };

inline constexpr std::uintptr_t MAKEWPARAM(int lo, int hi) {
  return (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(hi)) << 16) |
         static_cast<std::uint16_t>(lo);
}
inline constexpr int LOWORD(std::uintptr_t v) { return static_cast<int>(v & 0xFFFF); }
inline constexpr int HIWORD(std::uintptr_t v) { return static_cast<int>((v >> 16) & 0xFFFF); }

// ---- Messages and their payloads ------------------------------------------
// Base of whatever a posted message carries. Owned by the queue, then by the
// handler; freed if never handled.
struct Payload {
  virtual ~Payload() = default;
};
struct BytesPayload : Payload {
  std::vector<std::uint8_t> bytes;
  BytesPayload() = default;
  explicit BytesPayload(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
};
template <class T>
struct ValuePayload : Payload {
  T value;
  explicit ValuePayload(T v) : value(std::move(v)) {}
};

struct Message {
  Handle target = 0;
  std::uint32_t msg = WM_NULL;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::unique_ptr<Payload> payload;

  template <class T>
  T* payloadAs() const { return dynamic_cast<T*>(payload.get()); }
};

// Thread-safe FIFO of posted messages. Any thread may post; only the UI
// thread takes.
class MessageQueue {
public:
  MessageQueue() = default;
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // False (and the payload freed) once the queue is closed.
  bool post(Message m);
  std::optional<Message> take();
  // Waits until a message is queued or timeoutMs passes (-1: no limit).
  bool waitFor(int timeoutMs);
  std::size_t size() const;
  // Frees every queued message; further posts fail.
  void close();
  // Called (under the queue's lock, so keep it short and non-blocking) after
  // every successful post; a backend uses it to wake its event loop.
  void setWakeup(std::function<void()> fn);

private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Message> q_;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace ui
