// Resource ids of the configuration program: strings, dialogs, menus,
// controls and commands.
#pragma once

#include <optional>
#include <string>

namespace mirevale {

struct WorkbookError;

// String table.
enum : int {
  IDP_OLE_INIT_FAILED = 100,
  IDS_ABOUTBOX = 101,
  IDS_TRAY_TIP = 102,
  IDP_SOCKETS_INIT_FAILED = 103,
  IDS_COL_LOCATION_NAME = 104,
  IDS_COL_DEVICE_ID = 105,
  IDS_COL_ADDRESS = 106,
  IDS_TAB_GENERAL = 107,
  IDS_TAB_ADVANCED = 108,
  IDS_TAB_SIP = 109,
  IDS_SAVE_MODIFIED = 111,
  IDS_FACTORY_RESET_TEXT = 112,
  IDS_FACTORY_RESET_CAPTION = 113,
  IDS_COL_PROFILE_NAME = 115,
  IDS_COL_REGISTER = 116,
  IDS_COL_VALUE = 117,
  IDS_SPECIAL_TEXT = 118,
  IDS_SPECIAL_CAPTION = 119,
  IDS_ABOUT_VERSION = 120,
  IDS_ABOUT_INTERFACE = 121,
  IDS_ABOUT_DLL = 122,
  IDS_BAD_RELAY_CODE = 123,
  IDS_FIX_ENTRY = 124,
  // The audio-profile pair dialog's refusals.
  IDS_PROFILE_BAD_REGISTER = 161,
  IDS_PROFILE_BAD_VALUE = 162,
  IDS_PROFILE_ZERO_PAIR = 163,
  IDS_HELP_NOT_FOUND = 200,    // "%s": the folder looked in
  IDS_HELP_OPEN_FAILED = 201,  // "%s": why
  // The pages' refusals of an empty address the endpoint needs.
  IDS_EMPTY_IP_ADDRESS = 202,
  IDS_EMPTY_SUBNET_MASK = 203,
  IDS_EMPTY_TRACKING_ADDRESS = 204,
  IDS_EMPTY_EXTERNAL_ADDRESS = 205,
  // Texts of boxes, lists and fields that are not in the dialog templates.
  IDS_START_FAILED_CAPTION = 300,
  IDS_PORT_IN_USE = 301,
  IDS_START_FAILED = 302,  // "%d": ZuStart's result
  IDS_TRACKING_FAILED = 303,  // file, why
  IDS_SETTINGS_FOLDER_FAILED = 304,  // folder, why
  IDS_SETTINGS_NOT_SAVED_AT_START = 305,  // why
  IDS_BUS_SERVICE_FAILED = 306,  // why
  IDS_SETTINGS_NOT_SAVED_AT_END = 307,  // why
  IDS_SETTINGS_REPAIRED = 308,  // file, why, the damaged copy
  IDS_SETTINGS_DAMAGED = 309,  // file, why, why it cannot be written
  IDS_SETTINGS_UNREADABLE = 310,  // file, why
  IDS_NOT_AN_ADDRESS = 311,  // the text entered
  IDS_UNKNOWN_HOST = 312,  // the name
  IDS_DNS_NO_ANSWER = 313,  // the name, the wait (IDS_WAIT_*)
  IDS_WAIT_MS = 314,
  IDS_WAIT_ONE_SECOND = 315,
  IDS_WAIT_SECONDS = 316,
  IDS_BAD_CHARACTERS = 317,  // the text entered
  IDS_TOO_LONG = 318,  // field (IDS_FIELD_*), its limit, the length entered
  IDS_FIELD_LOCATION_NAME = 319,
  IDS_FIELD_REGISTRAR1 = 320,
  IDS_FIELD_SERVER1 = 321,
  IDS_FIELD_REGISTRAR2 = 322,
  IDS_FIELD_SERVER2 = 323,
  IDS_FIELD_OUTDIAL = 324,
  IDS_FIELD_DOOR_CODE = 325,
  IDS_SETTINGS_NOT_SENT = 326,  // why (IDS_LIBRARY_*)
  IDS_RESET_NOT_SENT = 327,
  IDS_PROFILE_NOT_SENT = 328,
  IDS_LIBRARY_REFUSED = 329,  // the library's result
  IDS_LIBRARY_NOT_LOADED = 330,
  IDS_WORKBOOK_ERROR_CAPTION = 331,
  IDS_WORKBOOK_NOT_XML = 332,
  IDS_WORKBOOK_NO_WORKBOOK = 333,
  IDS_WORKBOOK_BAD_SHEET_NAME = 334,
  IDS_WORKBOOK_BAD_FORMAT = 335,
  IDS_WORKBOOK_BAD_CELL = 336,
  IDS_WORKBOOK_BAD_CELL2 = 337,
  IDS_WORKBOOK_NO_2ND_CELL = 338,
  IDS_WORKBOOK_FILE_LOST = 339,  // message (IDS_WORKBOOK_*), where (below)
  IDS_WORKBOOK_SHEETS_LOST = 340,  // message, where
  IDS_WORKBOOK_AT_ROW = 341,  // file, worksheet, row, what was wrong
  IDS_WORKBOOK_IN_SHEET = 342,  // file, worksheet, what was wrong
  IDS_WORKBOOK_AT_COLUMN = 343,  // file, line, column, what was wrong
  IDS_WORKBOOK_AT_LINE = 344,  // file, line, what was wrong
  IDS_PROFILE_NOT_APPLICABLE = 345,
  IDS_PROFILE_NONE_SHOWN = 346,
  IDS_RELAY_FACTORY = 347,  // the relay modes of the Advanced page, in order
  IDS_RELAY_DOOR = 348,
  IDS_RELAY_LOGIC = 349,
  IDS_RELAY_ACTIVATE_ON = 350,
  IDS_RELAY_PTT = 351,
  IDS_MIC_MICROPHONE = 352,  // its microphone types, in order
  IDS_MIC_LINE_IN = 353,
  IDS_MIC_LINE_IN_IDLE = 354,
  IDS_WORKBOOK_IN_FILE = 355,  // file, what was wrong
  IDS_FIELD_EXTENSION = 356,
  IDS_FIELD_PASSWORD = 357,
  IDS_FIELD_AUTHENTICATION = 358,
  IDS_FIRMWARE_UNKNOWN = 359,
  IDS_VALUE_ON = 360,  // a check box's value as a box names it
  IDS_VALUE_OFF = 361,
  IDS_SAVE_CAPTION_NAMED = 362,   // the save question's caption: name, device id
  IDS_RESET_CAPTION_NAMED = 363,  // the factory reset's caption: name, device id
  IDS_READ_NO_ANSWER = 364,       // endpoint, the wait (IDS_WAIT_*)
  IDS_CHANGED_ON_ENDPOINT = 365,  // endpoint, the fields (IDS_FIELD_CONFLICT lines)
  IDS_FIELD_CONFLICT = 366,       // field, the endpoint's value, the technician's
  IDS_STORED_OTHER = 367,         // endpoint, the fields (IDS_FIELD_STORED lines)
  IDS_FIELD_STORED = 368,         // field, value sent, value stored
  IDS_SAVE_NOT_CONFIRMED = 369,   // endpoint, the wait (IDS_WAIT_*)
  IDS_UDP_PORTS_IN_USE = 370,
  IDS_LINK_OPEN_FAILED = 371,     // the address, why
  IDS_TRACKING_WRITE_FAILED = 380,  // file, why
};

// Dialog templates, menu and icon.
enum : int {
  IDD_ABOUTBOX = 100,
  IDD_MIREVALE_DIALOG = 102,
  IDR_MAINFRAME = 129,
  IDD_GENERAL_PAGE = 132,
  IDD_ADVANCED_PAGE = 133,
  IDD_SIP_PAGE = 134,
  IDD_AUDIO_PROFILES = 139,
  IDD_EDIT_CUSTOM_PROFILE = 140,
  IDD_CUSTOM_REGISTER = 141,
  IDD_SIP_DEFAULTS = 142,
  IDI_MAINFRAME = 144,
};

// Controls of the main dialog.
enum : int {
  IDC_DEVICE_LIST = 1000,
  IDC_TABS = 1001,
  IDC_FIND_DEVICES = 1003,
  IDC_SAVE_SETTINGS = 1004,
  ID_HELP_BUTTON = 57670,
};

// Menu commands (menu 129) and the system-menu About item.
enum : int {
  IDM_ABOUTBOX = 16,
  ID_FILE_EXIT = 32771,
  ID_HELP_ABOUT = 32772,
  ID_TOOLS_RECORD_EVENTS = 32773,
  ID_HELP_USING = 32774,
  ID_HELP_ONLINE_DOCS = 32775,
  ID_HELP_WEBSITE = 32776,
  ID_TOOLS_SIP_DEFAULTS = 32777,
  ID_TOOLS_FACTORY_DEFAULTS = 32778,
};

// The English text of a string-table id; null when the table has none.
const char* englishString(int id);
// The text of a string-table id: the running application's table, else the
// English text ("" when neither has it).
std::string programString(int id);
// "<what> could not be sent to the endpoint: <why>" from the string table:
// whatId one of IDS_SETTINGS_NOT_SENT, IDS_RESET_NOT_SENT,
// IDS_PROFILE_NOT_SENT; result the library's, none when it is not loaded.
std::string notSentText(int whatId, std::optional<int> result);
// The box of a workbook that could not be read, from the string table.
std::string workbookBoxText(const WorkbookError& e);

}  // namespace mirevale
