/*
 * Checks how an identifier becomes an object path: dots turn into slashes, hyphens into
 * underscores, and /SingleInstance is appended.
 */
#include <gtest/gtest.h>

#include "platform/plugins/single_instance/single_instance.hpp"

TEST(SingleInstance, ObjectPathFromIdentifier) {
  using platform::plugins::single_instance_object_path;
  EXPECT_EQ(single_instance_object_path("a.b-c"), "/a/b_c/SingleInstance");
  EXPECT_EQ(single_instance_object_path("example.kewo.desktop"), "/example/kewo/desktop/SingleInstance");
}
