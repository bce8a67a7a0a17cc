// The coder's test module: one value holding every kind, printed whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Lib/ASN1/ucf/coderprint.h"
#include "tests/common/testmodule.h"

namespace {

std::string Print(const TypeNode* type, const void* value) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  EXPECT_EQ(ASN1PrintValue(out, type, value), 0);
  fclose(out);
  std::string text(data, size);
  free(data);
  return text;
}

TEST(PrintTestModule, EveryKindInOneValue) {
  TestAll v;
  testmodule::MakeAll(&v);
  EXPECT_EQ(Print(&yASN1_TestAll, &v),
            "TestAll ::= {\n"
            "  boolean TRUE,\n"
            "  integer 2047,\n"
            "  intExt 5000,\n"
            "  color white  -- 7 --,\n"
            "  real { mantissa 5, base 2, exponent -1 },\n"
            "  nul NULL,\n"
            "  octets '010203'H,\n"
            "  bits '101'B  -- 'a0'H --,\n"
            "  name \"hello\"  -- '68656c6c6f'H --,\n"
            "  digits \"12 34\"  -- '3132203334'H --,\n"
            "  print \"Ab1 '()+,-./:=?\"  -- '416231202728292b2c2d2e2f3a3d3f'H --,\n"
            "  abc \"CAB\"  -- '434142'H --,\n"
            "  oid {1 1 1 1 1 1 1 1},\n"
            "  alias 7,\n"
            "  record {\n"
            "    id 1,\n"
            "    name \"rec\"  -- '726563'H --,\n"
            "    flag FALSE,\n"
            "    color green  -- 1 --\n"
            "  },\n"
            "  set {\n"
            "    a -3\n"
            "  },\n"
            "  choice text:\"alt\"  -- '616c74'H --,\n"
            "  list {\n"
            "    0,\n"
            "    1,\n"
            "    2\n"
            "  },\n"
            "  bag {\n"
            "    TRUE,\n"
            "    TRUE\n"
            "  },\n"
            "  open {\n"
            "    kind 2,\n"
            "    body name:\"opened\"  -- '6f70656e6564'H --\n"
            "  }\n"
            "}\n");
  testmodule::FreeAll(&v);
}

TEST(PrintTestModule, RecordTypeWithGroupAndDefault) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  EXPECT_EQ(ASN1PrintType(out, &yASN1_TestRecord), 0);
  fclose(out);
  std::string text(data, size);
  free(data);
  EXPECT_EQ(text,
            "TestRecord ::= SEQUENCE {\n"
            "  id [0] IMPLICIT INTEGER (0 .. 2047),\n"
            "  name [1] IMPLICIT IA5String( SIZE (1 .. 64) ) OPTIONAL,\n"
            "  flag [2] IMPLICIT BOOLEAN DEFAULT TRUE,\n"
            "  ...,\n"
            "  extra [3] IMPLICIT INTEGER OPTIONAL,\n"
            "  color [4] IMPLICIT ENUMERATED {\n"
            "    red(0),\n"
            "    green(1),\n"
            "    blue(2),\n"
            "    ...,\n"
            "    violet(5),\n"
            "    white(7)\n"
            "  } OPTIONAL,\n"
            "  nul [5] IMPLICIT NULL OPTIONAL\n"
            "}\n");
}

}  // namespace
