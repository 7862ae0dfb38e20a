// The stored table texts of the supported code pages, generated at build
// time from the reviewed mapping lists in tools/codepages/maps by the
// cp_pack tool.
//
// A text is 'x' (stored as it is) or another marker character (compressed
// block), then base64 of the payload. Texts of multibyte pages come in
// pieces that are joined in order.
#pragma once

namespace complib::codepage_data {

struct StoredText {
  int page;
  const char* const* pieces;  // null-terminated list of text pieces
};

// Every page with a table text of its own, in ascending page order.
extern const StoredText kStoredTexts[];
extern const int kStoredTextCount;

// Mac Japanese (10001): changes applied to 932's Unicode-keyed table.
extern const char* const kDiffText10001[];

// Base64 of the 752-byte block that maps the JIS rows 0x79-0x7C to their
// Shift_JIS pairs (376 two-byte entries), for the ISO-2022-JP decoder.
extern const char kIso2022JpAuxText[];

} // namespace complib::codepage_data
