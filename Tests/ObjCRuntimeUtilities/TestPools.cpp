// Every test of this suite runs inside its own autorelease pool, so objects
// autoreleased by the code under test (exceptions, strings, numbers, scratch
// buffers) are freed when the test ends.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

namespace {

class PoolPerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override { pool_ = new ov::AutoreleasePool; }
  void OnTestEnd(const ::testing::TestInfo &) override {
    delete pool_;
    pool_ = nullptr;
  }
  ov::AutoreleasePool *pool_ = nullptr;
};

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new PoolPerTest);
  return true;
}();

} // namespace
