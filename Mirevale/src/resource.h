// Resource ids of the configuration program: strings, dialogs, menus,
// controls and commands.
#pragma once

#include <string>

namespace mirevale {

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

}  // namespace mirevale
