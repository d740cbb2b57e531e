// OVIMapTable: hashing, bucket growth, node chunks and allocation failures.
#include <OrvaneBase/OVIMap.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Table = ov::OVIMapTable<const char *, int>;

// Counts by walking the free list. Free nodes are chained through nextInBucket, the field that
// links nodes within a bucket once they are in use.
uint32_t freeCount(const Table &t) {
  uint32_t n = 0;
  for (auto *node = t.freeNodes; node; node = node->nextInBucket) n++;
  return n;
}

// The table is given pointers into these strings, so the tests keep the vector until the table is
// destroyed.
std::vector<std::string> names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back("proto" + std::to_string(i));
  return out;
}

// Each step multiplies by 33 and adds the next byte: "ab" gives 97 * 33 + 98 = 3299. Negative
// bytes wrap modulo 2^32.
TEST(IMap, HashTakesBytesAsSignedValues) {
  EXPECT_EQ(ov::OVIMapStringKeys::hash(""), 0u);
  EXPECT_EQ(ov::OVIMapStringKeys::hash("a"), 97u);
  EXPECT_EQ(ov::OVIMapStringKeys::hash("ab"), 97u * 33u + 98u);
  // 0xe9 counts as -23.
  EXPECT_EQ(ov::OVIMapStringKeys::hash("\xe9"), (uint32_t)-23);
  EXPECT_EQ(ov::OVIMapStringKeys::hash("a\xe9"), 97u * 33u - 23u);
}

TEST(IMap, BucketCountsFollowTheOddFibonacciNumbers) {
  struct {
    uint64_t capacity;
    uint32_t buckets;
  } cases[] = {{0, 1}, {1, 1}, {2, 3}, {3, 3}, {4, 5}, {6, 9}, {97, 145}, {146, 233}, {233, 233}, {234, 377}};
  for (auto &c : cases) EXPECT_EQ(Table::bucketCountFor(c.capacity), c.buckets) << c.capacity;
  // No 32-bit bucket count can serve this capacity, and 0 reports that.
  EXPECT_EQ(Table::bucketCountFor((uint64_t)1 << 40), 0u);
}

TEST(IMap, GrowsFrom145To233BucketsAtThe195thEntry) {
  Table t;
  ASSERT_TRUE(t.initialize(nullptr));
  EXPECT_EQ(t.bucketCount, 145u);
  EXPECT_EQ(t.increment, 300000u);
  EXPECT_EQ(freeCount(t), 128u);
  EXPECT_EQ(t.chunkCount, 1u);
  std::vector<std::string> keys = names(400);
  // The table grows when 3 * nodes reaches 4 * buckets, tested before an add. With 193 nodes 579
  // is below 580; with 194 nodes 582 is not, so the next add grows it.
  for (int i = 0; i < 194; i++) ASSERT_TRUE(t.add(keys[i].c_str(), i));
  EXPECT_EQ(t.bucketCount, 145u);
  ASSERT_TRUE(t.add(keys[194].c_str(), 194));
  EXPECT_EQ(t.bucketCount, 233u);
  EXPECT_EQ(t.nodeCount, 195u);
  for (int i = 195; i < 400; i++) ASSERT_TRUE(t.add(keys[i].c_str(), i));
  for (int i = 0; i < 400; i++) {
    const int *v = t.find(keys[i].c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, i);
  }
  EXPECT_EQ(t.find("absent"), nullptr);
  // The bucket counts must add up to all entries, which shows that rehashing lost and doubled
  // none.
  uint32_t perBucket = 0;
  for (uint32_t i = 0; i < t.bucketCount; i++) perBucket += t.buckets[i].nodeCount;
  EXPECT_EQ(perBucket, 400u);
  t.destroy();
}

TEST(IMap, ChunksGrowWithTheTable) {
  Table t;
  ASSERT_TRUE(t.initialize(nullptr));
  std::vector<std::string> keys = names(300);
  for (int i = 0; i < 128; i++) t.add(keys[i].c_str(), i);
  EXPECT_EQ(freeCount(t), 0u);
  EXPECT_EQ(t.chunkCount, 1u);
  t.add(keys[128].c_str(), 128); // a chunk of ((128 / 4) + 1) * 2 = 66 nodes
  EXPECT_EQ(t.chunkCount, 2u);
  EXPECT_EQ(freeCount(t), 65u);
  // Nodes of a chunk are handed out in address order.
  EXPECT_EQ(t.freeNodes, t.nodeChunks[1] + 1);
  // These 65 adds use up the second chunk: 128 + 66 = 194 nodes.
  for (int i = 129; i < 194; i++) t.add(keys[i].c_str(), i);
  EXPECT_EQ(freeCount(t), 0u);
  t.add(keys[194].c_str(), 194); // ((194 / 4) + 1) * 2 = 98
  EXPECT_EQ(freeCount(t), 97u);
  EXPECT_EQ(t.chunkCount, 3u);
  // Sets the count directly to avoid adding 300000 entries. The formula above would give 150002
  // here. The true count is put back before destroy.
  t.nodeCount = 300000; // past the increment: chunks of that size
  EXPECT_EQ(t.nextChunkSize(), 300000u);
  t.nodeCount = 195;
  t.destroy();
}

int failAfter = -1; // allocations left before the hooks fail
void *(*realMalloc)(size_t);
void *(*realCalloc)(size_t, size_t);
// The decrement happens on every call, so a value of 0 fails one call and moves on to -1, after
// which allocations succeed again. countedCalloc shares the counter.
void *countedMalloc(size_t n) { return failAfter-- == 0 ? nullptr : realMalloc(n); }
void *countedCalloc(size_t c, size_t n) { return failAfter-- == 0 ? nullptr : realCalloc(c, n); }
// A nonzero result tells the runtime that the error was handled, so a failed allocation comes back
// as null instead of ending the program.
int carryOn(id, int, const char *, va_list) { return 1; }

// The hooks are global to the process, so the real ones are saved before replacement and restored
// after each test.
class FailingAllocations : public ::testing::Test {
protected:
  void SetUp() override {
    realMalloc = _objc_malloc;
    realCalloc = _objc_calloc;
    _objc_malloc = countedMalloc;
    _objc_calloc = countedCalloc;
    previous_ = objc_set_error_handler(carryOn);
    failAfter = -1;
  }
  void TearDown() override {
    _objc_malloc = realMalloc;
    _objc_calloc = realCalloc;
    objc_set_error_handler(previous_);
  }
  objc_error_handler previous_ = nullptr;
};

TEST_F(FailingAllocations, AFailedChunkLeavesTheTableUnchanged) {
  Table t;
  // Two nodes in the first chunk and five buckets: the third add needs a new chunk but no resize,
  // so the failure hits the chunk allocation.
  ASSERT_TRUE(t.initialize(nullptr, 4, 2));
  EXPECT_EQ(t.bucketCount, 5u);
  EXPECT_TRUE(t.add("a", 1));
  EXPECT_TRUE(t.add("b", 2));
  failAfter = 1; // the chunk array succeeds, the chunk itself fails
  EXPECT_FALSE(t.add("c", 3));
  EXPECT_EQ(t.nodeCount, 2u);
  EXPECT_EQ(t.chunkCount, 1u);
  EXPECT_EQ(t.find("c"), nullptr);
  failAfter = 0;
  EXPECT_FALSE(t.add("c", 3));
  failAfter = -1;
  EXPECT_TRUE(t.add("c", 3));
  EXPECT_EQ(*t.find("c"), 3);
  t.destroy();
}

TEST_F(FailingAllocations, AFailedResizeKeepsTheOldBuckets) {
  Table t;
  // Sixteen nodes are more than the test uses, so the resize is the one allocation that can fail.
  ASSERT_TRUE(t.initialize(nullptr, 1, 16)); // capacity 1 -> 1 bucket
  EXPECT_EQ(t.bucketCount, 1u);
  EXPECT_TRUE(t.add("a", 1)); // 3 * 0 < 4 * 1: no resize
  EXPECT_TRUE(t.add("b", 2)); // 3 * 1 < 4 * 1
  failAfter = 0;              // 3 * 2 >= 4 * 1: the resize fails
  EXPECT_TRUE(t.add("c", 3));
  EXPECT_EQ(t.bucketCount, 1u);
  EXPECT_EQ(t.buckets[0].nodeCount, 3u);
  EXPECT_EQ(*t.find("a"), 1);
  EXPECT_EQ(*t.find("c"), 3);
  EXPECT_TRUE(t.add("d", 4)); // 3 * 3 >= 4: now it grows (capacity 3 -> 3 buckets)
  EXPECT_EQ(t.bucketCount, 3u);
  EXPECT_EQ(*t.find("b"), 2);
  t.destroy();
}

TEST_F(FailingAllocations, ATableWithoutBucketsAddsNothing) {
  Table t;
  failAfter = 0; // the first bucket array fails
  EXPECT_FALSE(t.initialize(nullptr));
  EXPECT_EQ(t.bucketCount, 0u);
  EXPECT_EQ(t.find("a"), nullptr);
  failAfter = 0; // and so does the resize on the first add
  EXPECT_FALSE(t.add("a", 1));
  EXPECT_EQ(t.nodeCount, 0u);
  // The failed add used up no node. With 0 nodes and 0 buckets the growth test is 0 >= 0, which is
  // why even the first add tries to resize.
  EXPECT_EQ(freeCount(t), 128u);
  EXPECT_TRUE(t.add("a", 1)); // succeeds once memory is back
  EXPECT_EQ(t.bucketCount, 1u);
  t.destroy();
}

} // namespace
