/*
 * Checks which kind each constructor selects, that a held object comes back only under its own
 * type, and that equality and hashing agree on value or identity.
 */
#include "utils/core/any.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace utils {
namespace {

TEST(AnyTest, KindsAndAccessors) {
  EXPECT_EQ(Any().kind(), Any::Kind::kEmpty);
  EXPECT_EQ(Any(true).kind(), Any::Kind::kBool);
  EXPECT_EQ(Any(-3).AsInt(), -3);
  EXPECT_EQ(Any(static_cast<uint8_t>(200)).AsUint(), 200u);
  EXPECT_EQ(Any(2.5f).AsDouble(), 2.5);
  EXPECT_EQ(Any("t").AsText(), "t");
  EXPECT_EQ(Any(std::string_view("sv")).kind(), Any::Kind::kText);
  auto e = Error::New("boom");
  EXPECT_EQ(Any(e).AsError().Text(), "boom");
  // A null shared_ptr becomes an empty Any, not a reference to nothing.
  EXPECT_EQ(Any(std::shared_ptr<int>()).kind(), Any::Kind::kEmpty);
}

TEST(AnyTest, ObjectsAreHeldAndRecoveredByType) {
  auto object = std::make_shared<std::string>("x");
  Any held(object);
  EXPECT_EQ(held.kind(), Any::Kind::kRef);
  EXPECT_EQ(held.As<std::string>(), object);
  EXPECT_EQ(held.As<int>(), nullptr);
  // One hold is in object and one in held; the copies returned by As ended with their statements.
  EXPECT_EQ(object.use_count(), 2);
  // Only a part is compared, as the full name differs between standard libraries.
  EXPECT_NE(held.TypeName().find("basic_string"), std::string::npos);
}

TEST(AnyTest, EqualityAndHashByValueOrIdentity) {
  auto a = std::make_shared<int>(1);
  auto b = std::make_shared<int>(1);
  Error e1 = Error::New("same");
  Error e2 = Error::New("same");
  EXPECT_EQ(Any("k"), Any(std::string("k")));
  // int and long both widen to int64_t, so they share a kind.
  EXPECT_EQ(Any(7), Any(7L));
  EXPECT_FALSE(Any(7) == Any(7u));  // different kinds
  EXPECT_EQ(Any(a), Any(a));
  EXPECT_FALSE(Any(a) == Any(b));
  EXPECT_EQ(Any(e1), Any(e1));
  EXPECT_FALSE(Any(e1) == Any(e2));
  std::unordered_set<Any, AnyHash> set = {Any("k"), Any(7), Any(a), Any()};
  EXPECT_EQ(set.count(Any(std::string("k"))), 1u);
  EXPECT_EQ(set.count(Any(a)), 1u);
  // b points to an equal int at another address, so it is not found.
  EXPECT_EQ(set.count(Any(b)), 0u);
  EXPECT_EQ(set.count(Any()), 1u);
}

}  // namespace
}  // namespace utils
