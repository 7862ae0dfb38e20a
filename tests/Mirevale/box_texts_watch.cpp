// Linked into every test program of the configuration program: a test
// fails when a message box says a text that is not in the string table
// (box_texts.h), whatever the test itself checks.
#include "box_texts.h"

#include <gtest/gtest.h>

namespace {

const bool g_watching = [] {
  ui::App::setBoxWatcher([](const ui::App& app, const std::string& text, const std::string& caption) {
    const ui::StringTable* table = &app.strings();
    EXPECT_TRUE(boxtexts::fromStringTable(text, table)) << "a box text not in the string table: " << text;
    EXPECT_TRUE(boxtexts::captionFromStringTable(caption, table, app.title))
        << "a box caption not in the string table: " << caption;
  });
  return true;
}();

}  // namespace
