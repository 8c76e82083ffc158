/*
 * Compares the formatter's output byte for byte, including line breaks and blanks. Trees are built
 * from NewObject with the node setters, or a single node is used where no container is needed. The
 * tests cover layout, the escape modes, keys still in escaped form, dates, binary values and plain
 * decimal numbers. Where formatting changes the tree, the order of the calls is part of the test.
 */
#include "value/value_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace value {
namespace {

// Starts from an empty buffer, so the string returned is the complete output at depth 0.
std::string Format(SValue* v, int mode, bool date_form = false) {
  const basic::Bytes b = Value2FormatJson(v, mode, date_form, basic::Bytes());
  return std::string(b.begin(), b.end());
}

TEST(FormatValueTest, IndentedObjectsAndArrays) {
  std::shared_ptr<SValue> root = NewObject();
  root->AddMember("a")->SetInt(1);
  SValue* b = root->AddMember("b");
  b->SetArray();
  b->AddElement()->SetBool(true);
  // The array is a member at depth 1, so its element is indented by four blanks and its closing
  // bracket by two.
  EXPECT_EQ(root->String(), "{\r\n  \"a\":1,\r\n  \"b\":[\r\n    true\r\n  ]\r\n}");

  // Empty containers, an absent element and deeper nesting.
  std::shared_ptr<SValue> nested = NewObject();
  nested->AddMember("empty")->SetObject();
  SValue* list = nested->AddMember("list");
  list->SetArray();
  // Pushed directly, because AddElement stores a real value and cannot make an absent element.
  list->farr.push_back(nullptr);
  SValue* inner = list->AddElement();
  inner->SetObject();
  inner->AddMember("x")->SetNull();
  list->AddElement()->SetArray();
  EXPECT_EQ(Format(nested.get(), 2),
            "{\r\n"
            "  \"empty\":{\r\n\r\n  },\r\n"
            "  \"list\":[\r\n"
            "    null,\r\n"
            "    {\r\n"
            "      \"x\":null\r\n"
            "    },\r\n"
            "    [\r\n\r\n    ]\r\n"
            "  ]\r\n"
            "}");
  EXPECT_EQ(Format(NewObject().get(), 0), "{\r\n\r\n}");

  // formatValue appends at the given depth.
  basic::Bytes dst = {'>'};
  // At depth 1 the bracket "[" follows the ">" without indentation, since only later lines are
  // indented: four blanks for the element, two for the closing bracket.
  dst = formatValue(b, 2, false, std::move(dst), 1);
  EXPECT_EQ(std::string(dst.begin(), dst.end()), ">[\r\n    true\r\n  ]");
}

TEST(FormatValueTest, EscapeModes) {
  std::shared_ptr<SValue> root = NewObject();
  root->AddMember("k\xc3\xa9\"")->SetString("\xc3\xa9\n\"\\");
  root->AddMember("raw")->SetEscapedString("\\u00e9\\n");
  struct Case {
    int mode;
    const char* want;
  };
  const Case cases[] = {
      {0, "{\r\n  \"k\xc3\xa9\"\":\"\xc3\xa9\n\"\\\",\r\n  \"raw\":\"\\u00e9\\n\"\r\n}"},
      {1, "{\r\n  \"k\\u00E9\\\"\":\"\\u00E9\\n\\\"\\\\\",\r\n  \"raw\":\"\\u00e9\\n\"\r\n}"},
      {2, "{\r\n  \"k\xc3\xa9\\\"\":\"\xc3\xa9\\n\\\"\\\\\",\r\n  \"raw\":\"\\u00e9\\n\"\r\n}"},
      {7, "{\r\n  \"k\xc3\xa9\\\"\":\"\xc3\xa9\\n\\\"\\\\\",\r\n  \"raw\":\"\\u00e9\\n\"\r\n}"},
  };
  // One tree can serve all rows: its keys are plain from the start, so even mode 0 has nothing to
  // change.
  for (const Case& c : cases) EXPECT_EQ(Format(root.get(), c.mode), c.want) << c.mode;
  // Formatting reads the escaped string as held and leaves it so.
  EXPECT_EQ(root->fobject.strkvs[1].V->DataType, KindEscapedString);
}

TEST(FormatValueTest, KeysStillEscapedAsRead) {
  // An object as a reader leaves it: keys in their escaped form, not yet unescaped.
  std::shared_ptr<SValue> root = NewObject();
  root->AddMember("a\\u00e9\\tb")->SetNull();
  // SetObject set the flag to true, so it has to be cleared by hand before the first formatting.
  root->fobject.keysUnescaped = false;
  // Other modes write such keys as held, without unescaping them.
  EXPECT_EQ(Format(root.get(), 1), "{\r\n  \"a\\u00e9\\tb\":null\r\n}");
  EXPECT_FALSE(root->fobject.keysUnescaped);
  // Mode 0 unescapes them first, for good.
  EXPECT_EQ(Format(root.get(), 0), "{\r\n  \"a\xc3\xa9\tb\":null\r\n}");
  EXPECT_TRUE(root->fobject.keysUnescaped);
  // The upper-case E9 shows that mode 1 now escapes the plain key; before the mode 0 call it
  // copied the lower-case form. Swapping these calls would lose that difference.
  EXPECT_EQ(Format(root.get(), 1), "{\r\n  \"a\\u00E9\\tb\":null\r\n}");
}

TEST(FormatValueTest, NumbersAndDates) {
  std::shared_ptr<SValue> root = NewObject();
  root->AddMember("i")->SetInt(-42);
  root->AddMember("f")->SetFloat(0.5f);
  root->AddMember("d")->SetDouble(123.456);
  // Noon of 1899-12-31 and 0.3 seconds: the milliseconds count whole seconds only.
  root->AddMember("t")->SetDateTime(1.5 + 0.3 / 86400);
  // Computed from day count 1.5 without the added 0.3 seconds. Appending "000" below gives
  // milliseconds, so the test fails if the fraction gets into the text.
  const int64_t noon = basic::ToTime(1.5).UnixSeconds();
  EXPECT_EQ(Format(root.get(), 2, false),
            "{\r\n  \"i\":-42,\r\n  \"f\":0.5,\r\n  \"d\":123.456,\r\n"
            "  \"t\":\"1899-12-31 12:00:00\"\r\n}");
  EXPECT_EQ(Format(root.get(), 2, true),
            "{\r\n  \"i\":-42,\r\n  \"f\":0.5,\r\n  \"d\":123.456,\r\n"
            "  \"t\":\"/Date(" +
                std::to_string(noon) + "000)/\"\r\n}");
}

TEST(FormatValueTest, BinaryForms) {
  basic::Bytes id(12), dec(16), extra(20);
  for (size_t i = 0; i < extra.size(); ++i) {
    // 0xF0 + i passes 0xFF at i = 16 and wraps to 0x00, but that byte lies beyond the 12 or 16
    // that the cut forms show.
    extra[i] = static_cast<uint8_t>(0xF0 + i);
    if (i < id.size()) id[i] = static_cast<uint8_t>(i);
    if (i < dec.size()) dec[i] = static_cast<uint8_t>(0xA0 + i);
  }
  struct Case {
    basic::Bytes data;
    uint8_t ext;
    const char* want;
  };
  const Case cases[] = {
      {id, kBinaryObjectId, "{\"$oid\":\"000102030405060708090A0B\"}"},
      {dec, kBinaryDecimal128, "{\"Decimal128\":\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\"}"},
      // The id and decimal forms show exactly their 12 and 16 bytes.
      {extra, kBinaryObjectId, "{\"$oid\":\"F0F1F2F3F4F5F6F7F8F9FAFB\"}"},
      {extra, kBinaryDecimal128, "{\"Decimal128\":\"F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF\"}"},
      {{0x00, 0xFF}, 5, "Bin(00FF)"},
      {{}, 0, "Bin()"},
  };
  for (const Case& c : cases) {
    SValue v;
    v.SetBinary(c.data, c.ext);
    // Format uses mode 1 here and String() uses mode 2; one expected text serves both because
    // binary forms do not depend on the escape mode.
    EXPECT_EQ(Format(&v, 1), c.want);
    EXPECT_EQ(v.String(), c.want);
  }
}

TEST(FormatValueTest, UnknownKindWritesNothing) {
  SValue v;
  v.DataType = static_cast<ValueType>(9);
  EXPECT_EQ(Format(&v, 2), "");
  // The room is reserved before the kind is examined, so even a value that writes nothing returns
  // a buffer with capacity.
  const basic::Bytes fresh = formatValue(&v, 2, false, basic::Bytes(), 0);
  EXPECT_GE(fresh.capacity(), 256u);
}

TEST(ShortestDecimalTest, PlainForm) {
  EXPECT_EQ(ShortestDecimal(0.1), "0.1");
  EXPECT_EQ(ShortestDecimal(1e22), "10000000000000000000000");
  EXPECT_EQ(ShortestDecimal(5e-324).size(), 326u);  // "0." and 323 zeros before the 5
  // A minus sign and 309 digits make 310 characters.
  EXPECT_EQ(ShortestDecimal(-1.7976931348623157e308).size(), 310u);
  EXPECT_EQ(ShortestDecimal(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(ShortestDecimal(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(ShortestDecimal(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

}  // namespace
}  // namespace value
