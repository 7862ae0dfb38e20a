// Runs alone in its own program: the first object made in a process carries
// serial number 100.
#include <gtest/gtest.h>

#include "complib/core/lib_object.h"

TEST(LibObjectFirst, FirstObjectOfTheProcessIsNumber100) {
  complib::LibObject first;
  complib::LibObject second;
  EXPECT_EQ(first.serial(), 100u);
  EXPECT_EQ(second.serial(), 101u);
}
