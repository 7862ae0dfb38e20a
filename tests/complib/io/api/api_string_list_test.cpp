// ApiStringList: the result ring, the utf8 flag, wrappers without a list
// and the log forwards.
#include "complib/io/api_string_list.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "complib/core/component_base.h"
#include "complib/io/api_string.h"
#include "complib/markup/string_list.h"

namespace complib {
namespace {

// getString hands out pointers into a ring of ten slots. The calls for indices 0 to 9 fill it, and
// the call for index 10 writes "s10" over the slot that held "s0", so got[0] changes under its
// holder while got[1] still reads "s1". A caller has to copy a result before the tenth call after
// it.
TEST(ApiStringListRing, TheEleventhResultReusesTheFirstSlot) {
  ApiStringList list;
  list.setUtf8(true);
  for (int i = 0; i < 11; ++i) list.Append(("s" + std::to_string(i)).c_str());
  std::vector<const char*> got;
  for (int i = 0; i < 10; ++i) got.push_back(list.getString(i));
  for (int i = 0; i < 10; ++i)
    EXPECT_STREQ(got[static_cast<std::size_t>(i)], ("s" + std::to_string(i)).c_str());
  const char* eleventh = list.getString(10);
  EXPECT_EQ(eleventh, got[0]);
  EXPECT_STREQ(got[0], "s10");
  EXPECT_STREQ(got[1], "s1");
  // With eleven entries the last index is 11 - 1 = 10. Past it getString gives null, while
  // GetString answers false and also empties its output, which is why the output starts as
  // "stale".
  EXPECT_EQ(list.getString(11), nullptr);
  ApiString out;
  out.setUtf8("stale");
  EXPECT_FALSE(list.GetString(11, out));
  EXPECT_STREQ(out.getUtf8(), "");
}

// The flag governs only the conversion at the border, never the stored form. The 1252 bytes E9 and
// 80 go in as C3 A9 and E2 82 AC, and come out again as E9 and 80 while the flag is off.
TEST(ApiStringListFlag, AnsiArgumentsAreStoredAsUtf8) {
  ApiStringList list;
  EXPECT_FALSE(list.getUtf8());
  list.Append("caf\xE9 \x80");
  EXPECT_STREQ(list.list()->cstrAt(0), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_STREQ(list.getString(0), "caf\xE9 \x80");
  EXPECT_TRUE(list.Contains("caf\xE9 \x80"));
  // Nothing stored is rewritten here: the same entry is now handed out in its UTF-8 form.
  list.setUtf8(true);
  EXPECT_STREQ(list.getString(0), "caf\xC3\xA9 \xE2\x82\xAC");
  // The build flavour 13 makes new wrappers read UTF-8.
  ApiObjectBase::setBuildFlavour(13);
  ApiStringList utf8List;
  // The flavour is set through a static call and outlives this test, so it goes back before any
  // check can fail. The wrapper keeps the flag it took when it was constructed.
  ApiObjectBase::setBuildFlavour(0);
  EXPECT_TRUE(utf8List.getUtf8());
}

// Copy construction neither shares nor clones the list, so impl() is null in the copy. Each
// forward then has to give its own empty result: false, 0, -1 or a null pointer.
TEST(ApiStringListCopy, EveryForwardOnACopyGivesItsEmptyResult) {
  ApiStringList original;
  original.Append("x");
  ApiStringList copy(original);
  EXPECT_EQ(copy.impl(), nullptr);
  ApiString out;
  // The names serve only to tell which forward failed, since the loop below sees nothing but a
  // bool. The lambdas work on the same copy, original and out by reference.
  std::vector<std::pair<const char*, std::function<bool()>>> checks = {
      {"Count", [&] { return copy.Count() == 0; }},
      {"GetCrlf", [&] { return !copy.GetCrlf(); }},
      {"SetCrlf", [&] { return !copy.SetCrlf(true); }},
      {"GetTrim", [&] { return !copy.GetTrim(); }},
      {"SetTrim", [&] { return !copy.SetTrim(true); }},
      {"GetUniqueMode", [&] { return !copy.GetUniqueMode(); }},
      {"SetUniqueMode", [&] { return !copy.SetUniqueMode(true); }},
      {"Append", [&] { return !copy.Append("x"); }},
      {"AppendSerialized", [&] { return !copy.AppendSerialized("eA=="); }},
      {"Clear", [&] { return !copy.Clear(); }},
      {"Contains", [&] { return !copy.Contains("x"); }},
      {"FindStr", [&] { return copy.FindStr("x", 0) == -1; }},
      {"FindFirstMatch", [&] { return copy.FindFirstMatch("*", 0) == -1; }},
      {"GetString", [&] { return !copy.GetString(0, out); }},
      {"getString", [&] { return copy.getString(0) == nullptr; }},
      {"getStringAt", [&] { return copy.getStringAt(0) == nullptr; }},
      {"lengthAt", [&] { return copy.lengthAt(0) == 0; }},
      {"LastString", [&] { return !copy.LastString(out); }},
      {"lastString", [&] { return copy.lastString() == nullptr; }},
      {"LoadFromFile", [&] { return !copy.LoadFromFile("/nonexistent"); }},
      {"LoadFromFile2", [&] { return !copy.LoadFromFile2("/nonexistent", "utf-8"); }},
      {"Pop", [&] { return !copy.Pop(out); }},
      {"pop", [&] { return copy.pop() == nullptr; }},
      {"RemoveAt", [&] { return !copy.RemoveAt(0); }},
      {"SaveNthToFile", [&] { return !copy.SaveNthToFile(0, "/nonexistent/x"); }},
      {"SaveToFile", [&] { return !copy.SaveToFile("/nonexistent/x"); }},
      {"SaveToFile2", [&] { return !copy.SaveToFile2("/nonexistent/x", "utf-8"); }},
      {"SaveToText", [&] { return !copy.SaveToText(out); }},
      {"saveToText", [&] { return copy.saveToText() == nullptr; }},
      {"Serialize", [&] { return !copy.Serialize(out); }},
      {"serialize", [&] { return copy.serialize() == nullptr; }},
      {"StrAt", [&] { return !copy.StrAt(0, out); }},
      {"strAt", [&] { return copy.strAt(0) == nullptr; }},
      {"void forwards",
       [&] {
         // These forwards return nothing, so the proof is that they come back and leave both lists
         // alone. The last two pass the copy as the argument of a real list: original must still
         // count 1 afterwards.
         copy.clearContent();
         copy.InsertAt(0, "x");
         copy.LoadFromText("a\nb");
         copy.Prepend("x");
         copy.Remove("x");
         copy.Sort(true);
         copy.SplitAndAppend("a,b", ",");
         copy.Subtract(original);
         copy.Union(original);
         original.Union(copy);
         original.Subtract(copy);
         return copy.Count() == 0 && original.Count() == 1;
       }},
  };
  for (auto& [name, check] : checks) EXPECT_TRUE(check()) << name;
  EXPECT_STREQ(copy.logText(), "m_base is NULL.");
  EXPECT_FALSE(copy.getVerbose());
  EXPECT_FALSE(copy.saveLogXml("/tmp/x.xml"));
  EXPECT_STREQ(copy.version(), "");
  EXPECT_STREQ(copy.debugLogFilePath(), "");
}

// attach(nullptr) is ignored, so "kept" survives. A real list passes into the wrapper's ownership,
// so the test must not delete fresh itself.
TEST(ApiStringListAttach, NullKeepsTheListAndAListIsTakenOver) {
  ApiStringList list;
  list.Append("kept");
  list.attach(nullptr);
  EXPECT_EQ(list.Count(), 1);
  ApiStringList copy(list);
  StringList* fresh = StringList::create();
  fresh->appendString("new");
  copy.attach(fresh);
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_STREQ(copy.getString(0), "new");
  // With a list attached, logText is no longer the fixed null message, and the lower-case
  // getString call is logged under the name GetString.
  EXPECT_NE(std::string(copy.logText()).find("GetString"), std::string::npos);
  EXPECT_STRNE(copy.version(), "");
  // The two lists share no entry, so Subtract removes nothing from "kept" and Union adds "new": 1
  // + 1 = 2.
  list.Subtract(copy);
  list.Union(copy);
  EXPECT_EQ(list.Count(), 2);
}

}  // namespace
}  // namespace complib
