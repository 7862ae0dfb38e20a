// Audio profiles from spreadsheet workbooks saved in the spreadsheet
// programs' XML form ("AudioProfiles.xml", "CustomAudioProfiles.xml").
//
// Each worksheet of the `Workbook` is one profile:
//
//   Profile Number | 12               (1-65534, decimal or 0x hex)
//   Name           | Lobby Speaker    (cut to 63 bytes of code page 1252)
//   Register       |                  (column 2 not needed)
//   0x1A           | 0x7f             (register 0-65535, value 0-255)
//   ...                               (at most 128 pairs; more are ignored)
//
// Only the first two cells of a row are read; blank rows and worksheets
// without a table are passed over. Elements and attributes are known by
// the spreadsheet namespace and their local names, whatever prefix binds
// it (a file that declares no namespace is read by its plain names and
// "ss:"). Inside a table, a row or a cell, an element the reader does not
// take (another of the spreadsheet's, or one of another namespace) refuses
// the worksheet naming its line. The reader works line by line on files
// as the spreadsheet programs write them (one element per line): a layout
// it cannot follow (several rows on one line, a cell text over several
// lines) is refused naming the line, never read as something else.
//
// The first fault stops the file: the worksheets read whole before it are
// kept, that worksheet and those after it are not offered. An XML or
// encoding fault (or a file over 4 MiB) loses the whole file.
#pragma once

#include "record/audio_profile.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirevale {

class TrackingFile;

inline constexpr std::size_t kWorkbookMaxBytes = 4u << 20;
inline constexpr const char* kWorkbookErrorCaption = "Error in XML format";
// The files, in the order their profiles are listed.
inline constexpr const char* kProfileFileNames[2] = {"AudioProfiles.xml", "CustomAudioProfiles.xml"};

// The reader's messages (the first line of the box).
inline constexpr const char* kWbNotXml = "The file could not be read as XML";
inline constexpr const char* kWbNoWorkbook = "Could not find WorkBook tag in Register file";
inline constexpr const char* kWbBadSheetName = "Bad sheet name";
inline constexpr const char* kWbBadFormat = "Bad worksheet format";
inline constexpr const char* kWbBadCell = "Bad cell value";
inline constexpr const char* kWbBadCell2 = "Bad cell value (2)";
inline constexpr const char* kWbNo2ndCell = "Could not find 2nd cell for value data";

struct WorkbookError {
  std::string message;    // one of the messages above
  std::string file;       // as given to the reader
  std::string worksheet;  // empty for faults outside a worksheet
  int row = 0;            // spreadsheet row (1-based), 0: none
  int line = 0;           // line and column in the file, 0: none
  int column = 0;
  std::string detail;
  bool fileLost = false;  // nothing of the file was kept

  // The second line: where and what.
  std::string where() const;
  // The box text: message, where, and what was not loaded.
  std::string boxText() const;
};

// The box of a workbook that could not be read, in the program's language
// (the string table's texts of the messages and places above).
std::string workbookBoxText(const WorkbookError& e);

struct WorkbookResult {
  std::vector<AudioProfileRow> profiles;  // in worksheet order
  std::optional<WorkbookError> error;
  std::vector<std::string> notes;  // tracking lines
};

// Reads one workbook from its bytes; name is used in messages only.
WorkbookResult readProfileWorkbook(std::string_view bytes, const std::string& name);

// Reads the two profile files, each from the first folder that holds it,
// logging to tracking (may be null). A fault of one file leaves the other.
struct ProfileFiles {
  std::vector<AudioProfileRow> profiles;  // both files, in file order
  std::vector<WorkbookError> errors;      // at most one per file
};
ProfileFiles loadProfileFiles(const std::vector<std::string>& folders, TrackingFile* tracking);

}  // namespace mirevale
