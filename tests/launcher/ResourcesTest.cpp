// Resources linked in with orvane_embed_resource are found by type and id.
#include <gtest/gtest.h>

#include <string>

#include "Resources.h"

TEST(Resources, EmbeddedFileIsFoundByTypeAndId)
{
    auto data = FindResourceData("TXT", 7);
    ASSERT_EQ(data.size(), 20u);
    EXPECT_EQ(std::string(data.begin(), data.end()), "resource test bytes\n");
}

TEST(Resources, OtherTypeOrIdGivesEmpty)
{
    EXPECT_TRUE(FindResourceData("TXT", 8).empty());
    EXPECT_TRUE(FindResourceData("ZIP", 7).empty());
    EXPECT_TRUE(FindResourceData("", 0).empty());
}
