#include "resource.h"

#include "platform/ui/ui.h"

namespace mirevale {

std::string programString(int id) {
  ui::App* a = ui::App::current();
  if (a && a->strings().has(id)) return a->strings().get(id);
  const char* english = englishString(id);
  return english ? english : "";
}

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
    default: return nullptr;
  }
}

}  // namespace mirevale
