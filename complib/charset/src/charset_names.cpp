/*
 * Translates between code page numbers and charset names by bisection in constant tables whose
 * order and uniqueness are checked at compile time. Names are first brought to one spelling in
 * nameToCodePage, which the other name lookups go through. CharsetSpec builds on these lookups to
 * hold a page together with its name, after treating a few special names itself. Page 0 stands for
 * no page throughout.
 */
#include "complib/charset/charset_names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "complib/core/library_globals.h"
#include "complib/core/str_util.h"

namespace complib {

namespace {

struct PageName {
  int page;
  const char* name;
};

struct AliasEntry {
  const char* key;
  int page;
};

#include "charset_tables.inc"

constexpr std::size_t kPageNameCount = sizeof kPageNames / sizeof kPageNames[0];
constexpr std::size_t kAliasCount = sizeof kAliases / sizeof kAliases[0];

// The comparison is strict, so a page listed twice also fails the build.
constexpr bool pagesAscending() {
  for (std::size_t i = 1; i < kPageNameCount; ++i)
    if (kPageNames[i - 1].page >= kPageNames[i].page) return false;
  return true;
}
static_assert(pagesAscending(), "the page table is searched by bisection");

// The alias keys sorted at compile time, so that a lookup is a bisection.
struct SortedAlias {
  std::string_view key;
  int page;
};

// The views point at the text of kAliases, which stays in its own order for aliasAt.
constexpr std::array<SortedAlias, kAliasCount> sortAliases() {
  std::array<SortedAlias, kAliasCount> out{};
  for (std::size_t i = 0; i < kAliasCount; ++i) out[i] = {kAliases[i].key, kAliases[i].page};
  std::sort(out.begin(), out.end(), [](const SortedAlias& a, const SortedAlias& b) { return a.key < b.key; });
  return out;
}

constexpr auto kSortedAliases = sortAliases();

constexpr bool aliasesDistinct() {
  // Equal keys are neighbours after sorting, so comparing neighbours finds every duplicate.
  for (std::size_t i = 1; i < kAliasCount; ++i)
    if (kSortedAliases[i - 1].key == kSortedAliases[i].key) return false;
  return true;
}
static_assert(aliasesDistinct(), "every alias key yields one page");

int lookUpAlias(std::string_view key) {
  auto it = std::lower_bound(kSortedAliases.begin(), kSortedAliases.end(), key,
                             [](const SortedAlias& a, std::string_view k) { return a.key < k; });
  // lower_bound gives the first key not less than the one sought, which may be a different key or
  // the end, so equality must be tested.
  return it != kSortedAliases.end() && it->key == key ? it->page : 0;
}

const char* lookUpPageName(int page) {
  auto it = std::lower_bound(std::begin(kPageNames), std::end(kPageNames), page,
                             [](const PageName& a, int p) { return a.page < p; });
  return it != std::end(kPageNames) && it->page == page ? it->name : nullptr;
}

}  // namespace

// out is emptied even when the page has no name.
bool CharsetNames::codePageToName(int codePage, TextBuffer& out) {
  out.clear();
  const char* name = lookUpPageName(codePage);
  return name && out.append(name);
}

bool CharsetNames::ansiCharsetName(TextBuffer& out) {
  return codePageToName(LibraryGlobals::ansiCodePage(), out);
}

// Rewrites the caller's text: " ISO_8859-1 " becomes "iso-8859-1". Alias keys must therefore be in
// lower case with '-' instead of '_', or no lookup can reach them.
int CharsetNames::nameToCodePage(TextBuffer& name) {
  name.trim();
  name.toLower();
  name.replaceChar('_', '-');
  const std::string_view key(name.getString(), name.getSize());
  if (int page = lookUpAlias(key)) return page;
  // Short names ("us", "l1" ..) are in the table; any other name of one or
  // two letters, and "ansi", stand for the ANSI page.
  if (key.size() < 3 || key == "ansi") return LibraryGlobals::ansiCodePage();
  return 0;
}

int CharsetNames::codePageFromName(const char* name) {
  // Null gives 0, but an empty string passes on and yields the ANSI page, having fewer than three
  // letters.
  if (!name) return 0;
  TextBuffer copy;
  if (!copy.append(name)) return 0;
  return nameToCodePage(copy);
}

bool CharsetNames::isKnownName(const char* name) { return codePageFromName(name) != 0; }

int CharsetNames::pageNameCount() { return int(kPageNameCount); }

// An index out of range leaves both outputs untouched. The name points into the constant table and
// must not be freed.
bool CharsetNames::pageNameAt(int i, int& codePage, const char*& name) {
  if (i < 0 || std::size_t(i) >= kPageNameCount) return false;
  codePage = kPageNames[i].page;
  name = kPageNames[i].name;
  return true;
}

int CharsetNames::aliasCount() { return int(kAliasCount); }

bool CharsetNames::aliasAt(int i, const char*& key, int& codePage) {
  if (i < 0 || std::size_t(i) >= kAliasCount) return false;
  key = kAliases[i].key;
  codePage = kAliases[i].page;
  return true;
}

// name is left in its normalised spelling, whatever the result.
bool isKnownCharset(TextBuffer& name) { return CharsetNames::nameToCodePage(name) != 0; }

bool CharsetSpec::assign(const CharsetSpec& other) {
  if (&other == this) return true;
  codePage_ = other.codePage_;
  if (!name_.setBuffer(other.name_)) {
    // The page was already taken over, so a failed copy of the name clears both rather than
    // leaving a page with the wrong name.
    clear();
    return false;
  }
  return true;
}

void CharsetSpec::clear() {
  codePage_ = 0;
  name_.clear();
}

void CharsetSpec::setByCodePage(int codePage) {
  // A page without an entry in the name table is not kept: the object ends up with page 0 and an
  // empty name.
  codePage_ = CharsetNames::codePageToName(codePage, name_) ? codePage : 0;
  if (codePage_ == 0) name_.clear();
  name_.shrinkToFit();
}

bool CharsetSpec::setByName(const char* name) {
  if (!name || !*name) name = "ansi";
  // Compared with case, unlike "ansi" and "oem" below. The result is true although the page
  // becomes 0, so callers must check codePage() as well.
  if (std::strcmp(name, "default") == 0 || std::strcmp(name, "x-user-defined") == 0) {
    clear();
    return true;
  }
  if (StrUtil::equalsNoCase(name, "ansi")) {
    setByCodePage(LibraryGlobals::ansiCodePage());
    return true;
  }
  if (StrUtil::equalsNoCase(name, "oem")) {
    setByCodePage(LibraryGlobals::oemCodePage());
    return true;
  }
  // nameToCodePage changes its argument, so it works on a copy. A copy that can't be made counts
  // as an unknown name.
  TextBuffer copy;
  const int page = copy.append(name) ? CharsetNames::nameToCodePage(copy) : 0;
  if (page == 0) {
    clear();
    name_.shrinkToFit();
    return false;
  }
  codePage_ = page;
  // Stores the page's own name, not the alias passed in. If the page has none, name_ is left empty
  // but the page is kept, unlike in setByCodePage.
  CharsetNames::codePageToName(page, name_);
  name_.shrinkToFit();
  return true;
}

}  // namespace complib
