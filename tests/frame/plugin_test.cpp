// The plug-in base classes and the boundary helpers of the frame.
#include <gtest/gtest.h>

#include <stdexcept>

#include "frame/plugin.h"

namespace {

// A minimal plug-in with its own data member, used to show what assignment through the base
// touches.
class Counter : public SYPluginInterface {
public:
  explicit Counter(int start = 0) : value(start) {}
  bool execute() override { return true; }
  bool initPlugin() override { return true; }
  int value;
};

TEST(PluginBase, CopyAndAssignmentOfTheBaseChangeNothing) {
  Counter first(1);
  Counter second(2);
  SYPluginInterface& base = first;
  // The base's assignment returns the left-hand object itself and copies neither value field.
  SYPluginInterface& assigned = (base = second);
  EXPECT_EQ(&assigned, &base);
  EXPECT_EQ(first.value, 1);
  EXPECT_EQ(second.value, 2);
  EXPECT_TRUE(base.execute()); // the object keeps its own virtual table
}

// callAtBoundary returns the callable's result, or the failure value (false unless given) when
// anything is thrown, including a non-std exception such as the int 42.
TEST(CallAtBoundary, TurnsEveryExceptionIntoTheFailureResult) {
  EXPECT_TRUE(frame::callAtBoundary([] { return true; }));
  EXPECT_FALSE(frame::callAtBoundary([]() -> bool { throw std::runtime_error("lost"); }));
  EXPECT_TRUE(frame::callAtBoundary([]() -> bool { throw 42; }, /*onFailure=*/true));
}

class ThrowingPlugin : public SYPluginInterface {
public:
  ThrowingPlugin() { throw std::runtime_error("no"); }
  bool execute() override { return true; }
  bool initPlugin() override { return true; }
};

TEST(CreatePluginObject, ReturnsNullWhenConstructionThrows) {
  // A throwing constructor yields nullptr and no exception; a successful creation gives an object
  // the caller owns and deletes through the base pointer.
  EXPECT_EQ((frame::createPluginObject<SYPluginInterface, ThrowingPlugin>()), nullptr);
  SYPluginInterface* created = frame::createPluginObject<SYPluginInterface, Counter>();
  ASSERT_NE(created, nullptr);
  delete created;
}

} // namespace
