/*
 * Compares a wrapper's text with that of a bare value, and checks the process-wide wrapper after
 * start-up.
 */
#include "wrapper/super_value.h"

#include <gtest/gtest.h>

#include "value/errors.h"

namespace wrapper {
namespace {

TEST(SuperValueTest, WrapsAnObjectAndShowsItsText) {
  std::shared_ptr<SuperValue> wrapped = NewSVObject();
  // Fatal on null, because the lines below dereference val.
  ASSERT_NE(wrapped->val, nullptr);
  EXPECT_EQ(wrapped->val->DataType, value::NewObject()->DataType);
  EXPECT_EQ(wrapped->String(), value::NewObject()->String());
  // Changing val after wrapping shows that String reads its current state: both objects get member
  // a set to 1.
  wrapped->val->AddMember("a")->SetInt(1);
  std::shared_ptr<value::SValue> same = value::NewObject();
  same->AddMember("a")->SetInt(1);
  EXPECT_EQ(wrapped->String(), same->String());
  EXPECT_EQ(SuperValue().String(), "");  // nothing wrapped
}

TEST(SuperValueTest, InitWrapperMakesOneProcessValue) {
  value::InitValue();
  InitWrapper();
  const std::shared_ptr<SuperValue>& process_value = ProcessSuperValue();
  ASSERT_NE(process_value, nullptr);
  EXPECT_NE(process_value->val, nullptr);
  InitWrapper();
  EXPECT_EQ(ProcessSuperValue(), process_value);
}

}  // namespace
}  // namespace wrapper
