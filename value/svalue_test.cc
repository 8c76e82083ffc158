/*
 * Exercises value nodes through their setters, readers and builders, then the module's error
 * values. The scalar tests run tables of small nodes made by the helpers below, which belong to no
 * cache. The builder test starts from NewObject, because adding members or elements needs a cache.
 * Tests of unescaping read twice, since the first reading changes the node and the second must not
 * decode again.
 */
#include "value/svalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "value/errors.h"

namespace value {
namespace {

// Sets the tag alone and leaves the payloads at their defaults, which is enough for kinds without
// a payload and also allows a code outside the enum, such as 9.
SValue Make(ValueType kind) {
  SValue v;
  v.DataType = kind;
  return v;
}

SValue Str(const char* text, bool escaped = false) {
  SValue v;
  if (escaped) {
    v.SetEscapedString(text);
  } else {
    v.SetString(text);
  }
  return v;
}

SValue Num(double d) {
  SValue v;
  v.SetDouble(d);
  return v;
}

TEST(SValueTest, IntAndDoubleByKind) {
  SValue i;
  i.SetInt(-9);
  SValue f;
  f.SetFloat(2.75f);
  SValue dt;
  dt.SetDateTime(3.75);
  struct Case {
    const char* name;
    SValue v;
    int64_t want_int;
    double want_double;
  };
  // "12x" gives 0 both ways because trailing text makes the reading fail as a whole instead of
  // stopping at 12. "1.5" is no integer, so Int falls back to 0 while Double reads it. Negative
  // numbers truncate toward zero, -2.7 to -2, and 1e300 stops at the int64_t limit.
  const Case cases[] = {
      {"string 12x", Str("12x"), 0, 0},
      {"string 1.5", Str("1.5"), 0, 1.5},
      {"string 42", Str("42"), 42, 42},
      {"escaped string -7", Str("-7", true), -7, -7},
      {"int", i, -9, -9},
      {"float", f, 2, 2.75},
      {"double -2.7", Num(-2.7), -2, -2.7},
      {"double NaN", Num(std::nan("")), 0, std::nan("")},
      {"double 1e300", Num(1e300), std::numeric_limits<int64_t>::max(), 1e300},
      {"date-time", dt, 3, 3.75},
      {"true", Make(KindTrue), 1, 1},
      {"false", Make(KindFalse), 0, 0},
      {"null", Make(KindNull), 0, 0},
      {"object", Make(KindObject), 0, 0},
      {"kind 9", Make(static_cast<ValueType>(9)), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.Int(), c.want_int) << c.name;
    // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(c.want_double)) {
      EXPECT_TRUE(std::isnan(c.v.Double())) << c.name;
    } else {
      EXPECT_EQ(c.v.Double(), c.want_double) << c.name;
    }
  }
}

TEST(SValueTest, DateTimeReadsThreeLayoutsInUtc) {
  // The expected value passes through the same conversion that DateTime uses, so exact comparison
  // is possible without allowing for rounding.
  const double want = basic::TimeToTDateTime(
      utils::Time::FromCivil(2024, 3, 1, 12, 30, 15, 0, utils::Location::UTC()));
  for (const char* text : {"2024-03-01T12:30:15Z", "2024-03-01 12:30:15", "2024/03/01 12:30:15"}) {
    EXPECT_EQ(Str(text).DateTime(), want) << text;
    EXPECT_EQ(Str(text, true).DateTime(), want) << text;
  }
  // Near misses that must fit no layout: a date alone, a T without the closing Z, a day that
  // February lacks, digits without separators, and a slash where a blank belongs.
  for (const char* text : {"", "2024-03-01", "2024-03-01T12:30:15", "2024-02-30 12:00:00",
                           "20240301123015", "2024-03-01/12:30:15", "x"}) {
    EXPECT_EQ(Str(text).DateTime(), -1) << text;
  }
  SValue five;
  five.SetInt(5);
  EXPECT_EQ(five.DateTime(), 5);
  EXPECT_EQ(Num(2.5).DateTime(), 2.5);
  EXPECT_EQ(Make(KindTrue).DateTime(), -1);
  EXPECT_EQ(Make(KindNull).DateTime(), -1);
}

TEST(SValueTest, StringOfScalars) {
  SValue i;
  i.SetInt(-1234);
  SValue f;
  f.SetFloat(0.1f);
  SValue dt;
  dt.SetDateTime(1.5);
  SValue bin;
  bin.SetBinary({0xAB, 0x01}, 0);
  struct Case {
    SValue v;
    const char* want;
  };
  // Large and small numbers stay free of exponents, and negative zero keeps its sign. Day count
  // 1.5 is noon on the day after day 0, which is 1899-12-30.
  Case cases[] = {
      {Str("h\xc3\xa9 \\n"), "h\xc3\xa9 \\n"},
      {i, "-1234"},
      {f, "0.10000000149011612"},
      {Num(0.1), "0.1"},
      {Num(-2.5), "-2.5"},
      {Num(1e21), "1000000000000000000000"},
      {Num(1.5e-7), "0.00000015"},
      {Num(-0.0), "-0"},
      {dt, "1899-12-31 12:00:00"},
      {bin, "Bin(AB01)"},
      {Make(KindNull), "null"},
      {Make(KindTrue), "true"},
      {Make(KindFalse), "false"},
      {Make(static_cast<ValueType>(9)), ""},
  };
  // The loop variable is a non-const reference because String() may rewrite the value it reads.
  for (Case& c : cases) EXPECT_EQ(c.v.String(), c.want);
}

TEST(SValueTest, StringUnescapesInPlace) {
  SValue v = Str("a\\nb\\u00e9", true);
  EXPECT_EQ(v.String(), "a\nb\xc3\xa9");
  EXPECT_EQ(v.DataType, KindString);
  EXPECT_EQ(v.fstrvalue, "a\nb\xc3\xa9");
  // Now plain: a second reading does not unescape again.
  v.fstrvalue = "\\n";
  EXPECT_EQ(v.String(), "\\n");
}

TEST(SValueTest, NewObjectAndBuilders) {
  std::shared_ptr<SValue> root = NewObject();
  ASSERT_NE(root->ownercache, nullptr);
  EXPECT_TRUE(root->ownercache->fisroot);
  // The handle points at the first value inside the cache, not at a separate copy.
  EXPECT_EQ(&root->ownercache->Value.front(), root.get());
  EXPECT_EQ(root->DataType, KindObject);
  // reserve may give more room than asked for, hence "at least".
  EXPECT_GE(root->fobject.strkvs.capacity(), 8u);

  SValue* list = root->AddMember("list");
  list->SetArray();
  // Many values: earlier ones keep their addresses as the cache grows.
  for (int i = 0; i < 100; ++i) list->AddElement()->SetInt(i);
  ASSERT_EQ(list->farr.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(list->farr[i]->Int(), i);
    EXPECT_EQ(list->farr[i]->ownercache, root->ownercache);
  }
  EXPECT_EQ(root->fobject.strkvs[0].V, list);
  // Members only on objects, elements only on arrays.
  EXPECT_EQ(list->AddMember("x"), nullptr);
  EXPECT_EQ(root->AddElement(), nullptr);
  // A value declared on its own has a null ownercache, so being an object is not enough for
  // AddMember.
  SValue loose;
  loose.SetObject();
  EXPECT_EQ(loose.AddMember("x"), nullptr);
}

TEST(SValueTest, UnEscapestrsOnce) {
  VObject object;
  SValue member;
  // The member is a local variable: strkv only points at its value and does not own it. The key
  // ends in two backslashes, which decode to one.
  object.strkvs.push_back(strkv{"k\\u00e9\\\\", &member});
  object.UnEscapestrs();
  EXPECT_TRUE(object.keysUnescaped);
  EXPECT_EQ(object.strkvs[0].K, "k\xc3\xa9\\");
  // Decoding again would meet a lone backslash at the end of the key; the flag makes this call
  // return before that.
  object.UnEscapestrs();
  EXPECT_EQ(object.strkvs[0].K, "k\xc3\xa9\\");
}

TEST(ValueErrorsTest, TextsAndIdentity) {
  InitValue();
  EXPECT_EQ(ErrInvalidBsonFormat().Text(), "invalidate bson format");
  EXPECT_EQ(ErrInvalidBsonArrayIndex().Text(), "invalidate bson Array index");
  EXPECT_EQ(ErrBsonDocumentSize().Text(), "BSONDocument size invalidate");
  EXPECT_EQ(ErrMsgpackReadCode().Text(), "msgpack: readCode Error");
  EXPECT_EQ(ErrMsgpackObjectLength().Text(), "msgpack: parse Object length Error");
  EXPECT_EQ(ErrMsgpackInteger().Text(), "msgpack: parse integer error");
  EXPECT_EQ(ErrMsgpackCode().Text(), "msgpack: invalidate msgpack code");
  EXPECT_EQ(ErrMapKeyNotString().Text(), "currently only string can be a map key");
  // Two calls return a reference to one static, so they compare equal, while errors built
  // separately do not.
  EXPECT_TRUE(ErrMsgpackCode() == ErrMsgpackCode());
  EXPECT_FALSE(ErrMsgpackCode() == ErrMsgpackInteger());
}

}  // namespace
}  // namespace value
