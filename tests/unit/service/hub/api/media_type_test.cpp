/*
 * Tests is_json_content_type, which decides whether a content-type value names JSON, and
 * parse_media_type, which splits a media type into type, subtype and suffix. A missing value is
 * accepted. A present one must have type application and a subtype of exactly json, optionally
 * with one +suffix, compared without regard to case, then optional semicolon-separated parameters.
 * Parameter names and unquoted values are strict tokens, quoted values may hold spaces, tabs and
 * semicolons, and spaces are allowed only after a semicolon or a closing quote.
 */
#include "service/hub/api/media_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::api {
namespace {

TEST(JsonContentType, AcceptedValues) {
  // nullopt, meaning no header was sent, is accepted, while the empty string is refused in the
  // next test.
  EXPECT_TRUE(is_json_content_type(std::nullopt));
  for (const char* value : {
           "application/json",
           "Application/JSON;Charset=UTF-8",
           "APPLICATION/Json",
           "application/json;",
           "application/json;   ",
           "application/json; charset=utf-8",
           "application/json;charset=latin1",
           "application/json;  a=b;c=d",
           "application/json; a=b;",
           "application/json; a=",
           "application/json+x",
           "application/json+",
           "application/json+x;q=1",
           "application/json; a=\"\\\"",  // a backslash escapes nothing
           "application/json; a=\"x;y z\"  ; b=c",
           "application/json; a=\"\"\"",  // the first inner quote does not close
           "application/json; a=\"\t\"",  // a tab is only refused outside quotes
           "application/json; a=!#$%&'*+-.^_`|~",
       }) {
    EXPECT_TRUE(is_json_content_type(std::string_view(value))) << value;
  }
}

// Several of these follow from the last-plus split checked below: json+x+y gives subtype json+x
// and vnd.api+json gives subtype vnd.api, so neither is json. Wildcards, comma lists, empty
// parameter names, stray spaces or tabs, and bytes outside printable ASCII are refused as well.
TEST(JsonContentType, RefusedValues) {
  for (const char* value : {
           "",
           "text/plain",
           "*/*",
           "application/*",
           "application/vnd.api+json",
           "application/json+x+y",
           "application/+json",
           "application/jsonx",
           "application/json ; charset=utf-8",
           "application/json ",
           " application/json",
           "application/json\t",
           "application/json;\tcharset=utf-8",
           "application /json",
           "application/json;charset",
           "application/json;charset;a=b",
           "application/json;=utf-8",
           "application/json;charset= utf-8",
           "application/json;charset=utf-8 ",
           "application/json;a=;b=c",
           "application/json;;",
           "application/json;a=b;;",
           "application/json; a=\"x",
           "application/json; a=\"",
           "application/json; a=\"\"",
           "application/json; a=\"x\"y",
           "application/json; a=\"x\" y",
           "application/json,text/plain",
           "application/json;a=b,c",
           "application",
           "/json",
           "application/json\xc3\xa9",
           "application/json; a=\"\xc3\xa9\"",
           "application/json\x7f",
       }) {
    EXPECT_FALSE(is_json_content_type(std::string_view(value))) << value;
  }
}

// The split is at the last plus, so a/b+c+d gives subtype b+c and suffix d. A plus that starts the
// subtype is no separator, so +b stays whole with an empty suffix.
TEST(ParseMediaType, SplitsTheLastSuffix) {
  auto media = parse_media_type("a/b+c+d;x=1");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->type, "a");
  EXPECT_EQ(media->subtype, "b+c");
  EXPECT_EQ(media->suffix, "d");

  media = parse_media_type("a/+b");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->subtype, "+b");
  EXPECT_EQ(media->suffix, "");
}

}  // namespace
}  // namespace corvane::api
