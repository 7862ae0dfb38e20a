/*
 * Supplies the texts the program shows, from a built-in English table and from the loaded
 * language. englishString maps an id to a literal, and programString asks the running
 * application's string table first and falls back to that literal. notSentText and workbookBoxText
 * build longer messages: they look up the parts, fill the inner text with formatText and pass the
 * result as a "%s" argument to an outer text. Conversions are filled strictly in order, so the
 * sequence of "%s" and "%d" in an entry is a contract with the code that fills it.
 */
#include "resource.h"

#include "profile_workbook.h"
#include "text_format.h"

#include "platform/ui/ui.h"

namespace mirevale {

// Always gives a string: an id found neither in the loaded language nor in the English table
// yields an empty one. It also works while there is no current application, when the English text
// is used.
std::string programString(int id) {
  ui::App* a = ui::App::current();
  // The pointer is tested before the table is touched, and has() before get(), so that an id the
  // language lacks goes on to the English text below.
  if (a && a->strings().has(id)) return a->strings().get(id);
  const char* english = englishString(id);
  // A std::string must not be built from a null pointer, so an unknown id is turned into "" here.
  return english ? english : "";
}

// Builds the reason first and then puts it into the text named by whatId, which needs one "%s".
// With IDS_SETTINGS_NOT_SENT and a result of 5 the English text is "The settings could not be sent
// to the endpoint: the library refused it (error 5)." What is tested is whether a result is
// present, not its value: 0 would still be reported as "error 0", and only nullopt gives "the
// library is not loaded."
std::string notSentText(int whatId, std::optional<int> result) {
  return formatText(programString(whatId), {result ? formatText(programString(IDS_LIBRARY_REFUSED), {*result})
                                                   : programString(IDS_LIBRARY_NOT_LOADED)});
}

// Works in three steps: translate the message, describe the place, then join both in the text that
// says how much was lost. The result has the message on the first line, the place on the second
// and the consequence on the third.
std::string workbookBoxText(const WorkbookError& e) {
  // The error is matched by its English wording, not by an id, so this table leads from that
  // wording to the string id. A new kWb message needs a row here to be translated.
  static const struct {
    const char* english;
    int id;
  } kMessages[] = {{kWbNotXml, IDS_WORKBOOK_NOT_XML},           {kWbNoWorkbook, IDS_WORKBOOK_NO_WORKBOOK},
                   {kWbBadSheetName, IDS_WORKBOOK_BAD_SHEET_NAME}, {kWbBadFormat, IDS_WORKBOOK_BAD_FORMAT},
                   {kWbBadCell, IDS_WORKBOOK_BAD_CELL},           {kWbBadCell2, IDS_WORKBOOK_BAD_CELL2},
                   {kWbNo2ndCell, IDS_WORKBOOK_NO_2ND_CELL}};
  // Starts as the error's own text, so a message without a row in the table is still shown, in its
  // original wording.
  std::string message = e.message;
  // The comparison uses e.message, which stays unchanged, and not the translated copy; a
  // translation that happened to equal another English message could therefore not be translated a
  // second time.
  for (const auto& m : kMessages)
    if (e.message == m.english) message = programString(m.id);
  // The same places as WorkbookError::where().
  std::string where;
  if (!e.worksheet.empty())
    where = e.row > 0 ? formatText(programString(IDS_WORKBOOK_AT_ROW), {e.file, e.worksheet, e.row, e.detail})
                      : formatText(programString(IDS_WORKBOOK_IN_SHEET), {e.file, e.worksheet, e.detail});
  else if (e.line > 0)
    where = e.column > 0
                ? formatText(programString(IDS_WORKBOOK_AT_COLUMN), {e.file, e.line, e.column, e.detail})
                : formatText(programString(IDS_WORKBOOK_AT_LINE), {e.file, e.line, e.detail});
  else
    where = formatText(programString(IDS_WORKBOOK_IN_FILE), {e.file, e.detail});
  // Both outer texts must take the message first and the place second, since they share this one
  // argument list.
  return formatText(programString(e.fileLost ? IDS_WORKBOOK_FILE_LOST : IDS_WORKBOOK_SHEETS_LOST),
                    {message, where});
}

// Returns a pointer to a string literal, which lives as long as the program and must not be freed
// or changed. An id without a case gives nullptr, so a caller has to test the result before making
// a string of it.
const char* englishString(int id) {
  switch (id) {
    case IDP_OLE_INIT_FAILED:
      return "OLE initialization failed.  Make sure that the OLE libraries are the correct version.";
    case IDS_ABOUTBOX: return "&About Mirevale...";
    case IDS_TRAY_TIP: return "Lorvik Configuration";
    case IDP_SOCKETS_INIT_FAILED: return "Windows sockets initialization failed.";
    case IDS_COL_LOCATION_NAME: return "Location Name";
    case IDS_COL_DEVICE_ID: return "Device ID";
    case IDS_COL_ADDRESS: return "Address";
    case IDS_TAB_GENERAL: return "General Settings";
    case IDS_TAB_ADVANCED: return "Advanced Settings";
    case IDS_TAB_SIP: return "SIP Settings";
    case IDS_SAVE_MODIFIED: return "Save modified record?";
    case IDS_FACTORY_RESET_TEXT:
      return "Reset this device to factory defaults?\nNOTE: This will clear ALL current settings";
    case IDS_FACTORY_RESET_CAPTION: return "Reset this device?";
    case IDS_COL_PROFILE_NAME: return "Audio Profile Name";
    case IDS_COL_REGISTER: return "Register";
    case IDS_COL_VALUE: return "Value";
    case IDS_SPECIAL_TEXT: return "Special File Found, Enter Special Mode?";
    case IDS_SPECIAL_CAPTION: return "Enter Special Mode?  Yes or No?";
    case IDS_ABOUT_VERSION: return "Lorvik Configuration Utility Version %s";
    case IDS_ABOUT_INTERFACE: return "Vantora PassThru Interface Version %d.%d.%d";
    case IDS_ABOUT_DLL: return "Vantora PassThru DLL Version %s";
    case IDS_BAD_RELAY_CODE: return "Bad Relay Code, must only include numbers";
    case IDS_FIX_ENTRY: return "Fix entry and retry";
    case IDS_PROFILE_BAD_REGISTER:
      return "The register must be 1 to 4 hex digits (0 to FFFF), with or without 0x.";
    case IDS_PROFILE_BAD_VALUE:
      return "The value must be 1 or 2 hex digits (0 to FF), with or without 0x.";
    case IDS_PROFILE_ZERO_PAIR:
      return "Register 0 with value 0 would end the table.  Enter another pair.";
    case IDS_HELP_NOT_FOUND: return "The help pages were not found in '%s'.";
    case IDS_HELP_OPEN_FAILED: return "The help page could not be opened: %s";
    case IDS_EMPTY_IP_ADDRESS:
      return "IP Address is empty.  With DHCP off the endpoint takes its address from here: enter one, such as "
             "192.168.1.20, or check \"Assign IP Automatically with DHCP\".";
    case IDS_EMPTY_SUBNET_MASK:
      return "Subnet Mask is empty.  With DHCP off the endpoint takes its mask from here: enter one, such as "
             "255.255.255.0, or check \"Assign IP Automatically with DHCP\".";
    case IDS_EMPTY_TRACKING_ADDRESS:
      return "The tracking address is empty.  Enter the address tracking goes to, such as 225.0.0.160, or "
             "uncheck \"KX9 Tracking Enabled\".";
    case IDS_EMPTY_EXTERNAL_ADDRESS:
      return "The external address is empty.  Enter the address the endpoint is reached at from outside, or "
             "uncheck \"Use External Address\".";
    case IDS_START_FAILED_CAPTION: return "Failed to start Tarnbridge";
    case IDS_PORT_IN_USE: return "Port 3000 is already in use.  This is a required resource.";
    case IDS_START_FAILED: return "Failed to start Tarnbridge = Error %d returned from ZuStart";
    // The file comes first and the reason second. Both are texts, so swapping them in the argument
    // list would compile and only show in the box.
    case IDS_TRACKING_FAILED:
      return "Program events cannot be recorded: the file '%s' cannot be opened (%s).\n\nRecording stays "
             "switched on and is tried again at the next start.";
    case IDS_TRACKING_WRITE_FAILED:
      return "Program events can no longer be recorded: writing to the file '%s' failed (%s).\n\nRecording has "
             "been switched off; switch it on again to retry.";
    // The full stop after the last "%s" is meant to close the sentence. When formatText fills in a
    // reason that already ends in one, such as "The disk is full.", it drops this stop, so the box
    // does not show two.
    case IDS_SETTINGS_FOLDER_FAILED:
      return "OLE initialization failed.  The settings folder '%s' cannot be used: %s.";
    case IDS_SETTINGS_NOT_SAVED_AT_START:
      return "The settings cannot be saved: %s.\n\nThe program goes on with the settings it read and leaves the "
             "settings files as they are; changes made now are lost when it ends.";
    case IDS_BUS_SERVICE_FAILED:
      return "Automation clients on the session bus cannot start the program: %s.\n\nThe program goes on "
             "without it.";
    case IDS_SETTINGS_NOT_SAVED_AT_END:
      return "The settings cannot be saved: %s.\n\nThe settings files are left as they were; the changes made in "
             "this session are lost.";
    // Three texts: the damaged file, the reason, and the name it is kept under. The first and
    // third are both file names, so their order deserves care when the entry is edited or
    // translated.
    case IDS_SETTINGS_REPAIRED:
      return "The settings file '%s' was damaged (%s).  What could be read is used and has been written back; "
             "the damaged file is kept as '%s'.";
    // Two different reasons stand here: in the brackets what is wrong with the file, after the
    // colon why it cannot be written.
    case IDS_SETTINGS_DAMAGED:
      return "The settings file '%s' is damaged (%s) and cannot be written again: %s.  What could be read is "
             "used; changes made now are lost when the program ends.";
    case IDS_SETTINGS_UNREADABLE:
      return "The settings file '%s' cannot be read: %s.  The program goes on with default settings and leaves "
             "the file as it is; changes made now are lost when it ends.";
    case IDS_NOT_AN_ADDRESS:
      return "\"%s\" is not an address.  Enter an address such as 192.168.1.20 (four numbers from 0 to 255), or "
             "the name of a host the DNS server knows.";
    case IDS_UNKNOWN_HOST:
      return "The host name \"%s\" is not known to the DNS server.  Enter an address such as 192.168.1.20, or "
             "the name of a host the DNS server knows.";
    // The second "%s" takes a complete wait with its unit, such as "3 seconds", not a bare number.
    case IDS_DNS_NO_ANSWER:
      return "No DNS server answered the lookup of \"%s\" within %s.  Enter the address as four numbers, such as "
             "192.168.1.20, or check this computer's DNS servers.";
    // waitText picks among these three: 1500 gives "1500 ms", 1000 gives "1 second" and 3000 gives
    // "3 seconds". The middle one is used as it stands and so has no conversion.
    case IDS_WAIT_MS: return "%d ms";
    case IDS_WAIT_ONE_SECOND: return "1 second";
    case IDS_WAIT_SECONDS: return "%d seconds";
    case IDS_BAD_CHARACTERS:
      return "\"%s\" holds characters the endpoint cannot store.  Use letters, digits and signs of the Western "
             "European character set.";
    // One text and two numbers: the field's name, the limit, then the length entered. With the
    // numbers swapped the message would contradict itself.
    case IDS_TOO_LONG:
      return "%s takes at most %d characters; the text entered has %d.  Shorten it and save again.";
    case IDS_FIELD_LOCATION_NAME: return "Location Name";
    case IDS_FIELD_REGISTRAR1: return "Primary Registrar";
    case IDS_FIELD_SERVER1: return "Primary Server";
    case IDS_FIELD_REGISTRAR2: return "Secondary Registrar";
    case IDS_FIELD_SERVER2: return "Secondary Server";
    case IDS_FIELD_OUTDIAL: return "Outdial Extension";
    case IDS_FIELD_EXTENSION: return "SIP Extension";
    case IDS_FIELD_PASSWORD: return "SIP Password";
    case IDS_FIELD_AUTHENTICATION: return "SIP Authentication";
    case IDS_FIRMWARE_UNKNOWN: return "Unknown";
    case IDS_FIELD_DOOR_CODE: return "Door Open Code";
    // This text and the next two end without a full stop because the reason notSentText fills in
    // brings its own.
    case IDS_SETTINGS_NOT_SENT: return "The settings could not be sent to the endpoint: %s";
    case IDS_RESET_NOT_SENT: return "The factory reset could not be sent to the endpoint: %s";
    case IDS_PROFILE_NOT_SENT: return "The audio profile could not be sent to the endpoint: %s";
    // Begins in lower case and ends with a full stop because it finishes the sentence that an
    // outer text opened before its colon.
    case IDS_LIBRARY_REFUSED: return "the library refused it (error %d).";
    case IDS_LIBRARY_NOT_LOADED: return "the library is not loaded.";
    case IDS_WORKBOOK_ERROR_CAPTION: return "Error in XML format";
    // The seven ids from here on are the ones kMessages leads to. When the loaded language lacks
    // one of them, the box shows the wording given here, not the text carried by the error.
    case IDS_WORKBOOK_NOT_XML: return "The file could not be read as XML";
    case IDS_WORKBOOK_NO_WORKBOOK: return "Could not find WorkBook tag in Register file";
    case IDS_WORKBOOK_BAD_SHEET_NAME: return "Bad sheet name";
    case IDS_WORKBOOK_BAD_FORMAT: return "Bad worksheet format";
    case IDS_WORKBOOK_BAD_CELL: return "Bad cell value";
    case IDS_WORKBOOK_BAD_CELL2: return "Bad cell value (2)";
    case IDS_WORKBOOK_NO_2ND_CELL: return "Could not find 2nd cell for value data";
    case IDS_WORKBOOK_FILE_LOST: return "%s\n%s\nThe file was not loaded.";
    case IDS_WORKBOOK_SHEETS_LOST: return "%s\n%s\nThis worksheet and the ones after it in the file were not loaded.";
    // The five place texts from here on are filled by workbookBoxText with the file first and the
    // detail last. What stands between them differs: worksheet and row, worksheet alone, line and
    // column, line alone, or nothing.
    case IDS_WORKBOOK_AT_ROW: return "%s: worksheet \"%s\", row %d: %s";
    case IDS_WORKBOOK_IN_SHEET: return "%s: worksheet \"%s\": %s";
    case IDS_WORKBOOK_AT_COLUMN: return "%s, line %d, column %d: %s";
    case IDS_WORKBOOK_AT_LINE: return "%s, line %d: %s";
    case IDS_WORKBOOK_IN_FILE: return "%s: %s";
    case IDS_PROFILE_NOT_APPLICABLE: return "Not Applicable";
    case IDS_PROFILE_NONE_SHOWN: return "None";
    case IDS_RELAY_FACTORY: return "Factory Defaults";
    case IDS_RELAY_DOOR: return "Door / Relay Output";
    case IDS_RELAY_LOGIC: return "Logic Input";
    case IDS_RELAY_ACTIVATE_ON: return "Activate On...";
    case IDS_RELAY_PTT: return "Activate on PTT";
    case IDS_MIC_MICROPHONE: return "Microphone";
    case IDS_MIC_LINE_IN: return "Line-in";
    case IDS_MIC_LINE_IN_IDLE: return "Line-in Idle Audio";
    case IDS_VALUE_ON: return "on";
    case IDS_VALUE_OFF: return "off";
    case IDS_SAVE_CAPTION_NAMED: return "Save modified record of %s (%s)?";
    case IDS_RESET_CAPTION_NAMED: return "Reset %s (%s) to factory defaults?";
    case IDS_READ_NO_ANSWER:
      return "Nothing was sent: %s did not answer the request for the settings it holds now within %s.  "
             "Check that it is switched on and reachable, then save again; the changes stay on the pages.";
    case IDS_CHANGED_ON_ENDPOINT:
      return "Since the settings of %s were read, they were changed elsewhere in fields you changed too:\n%s\n"
             "Save your values over the endpoint's?";
    // Field name, the endpoint's value, then the entered value. Exchanging the last two would turn
    // the meaning round without any error.
    case IDS_FIELD_CONFLICT: return "%s: \"%s\" on the endpoint, \"%s\" entered here";
    case IDS_STORED_OTHER: return "%s stored other values than were sent:\n%s";
    case IDS_FIELD_STORED: return "%s: sent \"%s\", stored \"%s\"";
    case IDS_SAVE_NOT_CONFIRMED:
      return "%s has not confirmed the settings sent to it within %s.  It may be unreachable, or it may be "
             "protected by a password, which this program cannot log in with.  The changes stay on the pages.";
    case IDS_UDP_PORTS_IN_USE:
      return "Tarnbridge cannot use its UDP ports 5001 and 5002: another program holds them.  Another copy of "
             "this program may be running; close it, then start this one again.";
    case IDS_LINK_OPEN_FAILED: return "%s could not be opened: %s";
    // Null, unlike an empty text, lets a caller tell an unknown id; programString and programText
    // both turn it into "".
    default: return nullptr;
  }
}

}  // namespace mirevale
