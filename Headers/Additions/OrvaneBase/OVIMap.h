// OVIMapTable: a small inline hash map for process-wide registries that only
// grow (the protocol registry keeps one).
//
// Chained buckets whose count follows the Fibonacci numbers (made odd), and
// nodes handed out from chunks that grow with the table, so that adding an
// entry rarely allocates. Entries are never removed. The table takes no lock;
// its owner serialises access.
//
// All memory comes from objc_calloc / objc_malloc / objc_free, so a program's
// allocation hooks see it and a failed allocation leaves the table as it was
// (the entry that needed it is not added). `zone` records the zone the owner
// asked for; the runtime allocator is that zone's allocator.
#pragma once

#include <OrvaneBase/OVObjCRuntime.h>

#include <stdint.h>
#include <string.h>

namespace ov {

/// One entry of an OVIMapTable; the table owns it.
template <class K, class V> struct OVIMapNode {
  OVIMapNode *nextInBucket; ///< the next entry of the same bucket
  K key;                    ///< as given to insert (not copied)
  V value;                  ///< the stored value
};

/// One chain of an OVIMapTable.
template <class K, class V> struct OVIMapBucket {
  uint32_t nodeCount;          ///< entries in the chain
  OVIMapNode<K, V> *firstNode; ///< the newest entry of the chain
};

/// Keys compared as NUL-terminated strings, hashed over their bytes taken as
/// signed 8-bit values: h = h * 33 + byte, in unsigned 32-bit arithmetic.
struct OVIMapStringKeys {
  /// The hash of a key.
  static uint32_t hash(const char *key) {
    uint32_t h = 0;
    for (const char *p = key; *p; p++) h = h * 33u + (uint32_t)(int32_t)(int8_t)*p;
    return h;
  }
  /// Whether two keys are the same string.
  static bool equal(const char *a, const char *b) { return strcmp(a, b) == 0; }
};

/// The map itself: a plain record (no constructor), set up by initialize();
/// the owner keeps it and serialises access.
template <class K, class V, class Keys = OVIMapStringKeys> struct OVIMapTable {
  using Node = OVIMapNode<K, V>;     ///< an entry
  using Bucket = OVIMapBucket<K, V>; ///< a chain

  NSZone *zone;         ///< the zone the owner asked for
  uint32_t nodeCount;   ///< entries stored
  uint32_t bucketCount; ///< chains (a Fibonacci number, made odd)
  Bucket *buckets;      ///< the chains (owned)
  Node *freeNodes;      ///< nodes not yet used
  uint32_t chunkCount;  ///< node chunks allocated
  Node **nodeChunks;    ///< the chunks (owned)
  uint32_t increment;   ///< the most nodes one new chunk holds

  /// The default cap on the size of one node chunk.
  static constexpr uint32_t defaultIncrement = 300000;

  /// Empties the record, sizes the buckets for `capacity` entries and puts
  /// one chunk of `firstChunk` nodes on the free list. False when an
  /// allocation failed (the table is then usable but smaller).
  bool initialize(NSZone *z, uint32_t capacity = 128, uint32_t firstChunk = 128) {
    zone = z;
    nodeCount = bucketCount = chunkCount = 0;
    buckets = nullptr;
    freeNodes = nullptr;
    nodeChunks = nullptr;
    increment = defaultIncrement;
    bool sized = resize((uint64_t)capacity * 3 / 4 + 1);
    bool chunked = addChunk(firstChunk);
    return sized && chunked;
  }

  /// Frees everything the table allocated. Registries live for the whole
  /// process and never call this; it exists for short-lived tables.
  void destroy() {
    for (uint32_t i = 0; i < chunkCount; i++) objc_free(nodeChunks[i]);
    objc_free(nodeChunks);
    objc_free(buckets);
    nodeCount = bucketCount = chunkCount = 0;
    buckets = nullptr;
    freeNodes = nullptr;
    nodeChunks = nullptr;
  }

  /// The chain a key belongs to among `count` chains.
  uint32_t bucketIndex(K key, uint32_t count) const { return Keys::hash(key) % count; }

  /// The value stored under key, or nullptr.
  const V *find(K key) const {
    if (nodeCount == 0 || bucketCount == 0) return nullptr;
    for (Node *n = buckets[bucketIndex(key, bucketCount)].firstNode; n; n = n->nextInBucket)
      if (Keys::equal(n->key, key)) return &n->value;
    return nullptr;
  }

  /// The first Fibonacci number (1, 2, 3, 5, 8, ...) at least capacity, plus
  /// one when it is even; 0 when that does not fit 32 bits.
  static uint32_t bucketCountFor(uint64_t capacity) {
    uint64_t a = 1, b = 2;
    while (a < capacity) {
      uint64_t next = a + b;
      a = b;
      b = next;
      if (a > UINT32_MAX) return 0;
    }
    if ((a & 1) == 0) a++;
    return a > UINT32_MAX ? 0 : (uint32_t)a;
  }

  /// Rehashes every node into a new bucket array sized for capacity. False
  /// (old buckets kept) when the array cannot be allocated.
  bool resize(uint64_t capacity) {
    uint32_t count = bucketCountFor(capacity);
    if (count == 0) return false;
    auto *fresh = static_cast<Bucket *>(objc_calloc(count, sizeof(Bucket)));
    if (!fresh) return false;
    for (uint32_t i = 0; i < bucketCount; i++) {
      Node *n = buckets[i].firstNode;
      while (n) {
        Node *next = n->nextInBucket;
        Bucket &to = fresh[bucketIndex(n->key, count)];
        n->nextInBucket = to.firstNode;
        to.firstNode = n;
        to.nodeCount++;
        n = next;
      }
    }
    objc_free(buckets);
    buckets = fresh;
    bucketCount = count;
    return true;
  }

  /// The size of the next chunk: `increment` nodes once the table is that
  /// large, otherwise a little more than half the entries present.
  uint32_t nextChunkSize() const {
    return nodeCount >= increment ? increment : ((nodeCount / 4) + 1) * 2;
  }

  /// Allocates a chunk of `size` nodes and links them, in address order, in
  /// front of the free list.
  bool addChunk(uint32_t size) {
    if (size == 0) return false;
    auto *chunks = static_cast<Node **>(objc_malloc(((size_t)chunkCount + 1) * sizeof(Node *)));
    if (!chunks) return false;
    auto *chunk = static_cast<Node *>(objc_calloc(size, sizeof(Node)));
    if (!chunk) {
      objc_free(chunks);
      return false;
    }
    if (chunkCount) memcpy(chunks, nodeChunks, (size_t)chunkCount * sizeof(Node *));
    chunks[chunkCount] = chunk;
    objc_free(nodeChunks);
    nodeChunks = chunks;
    chunkCount++;
    for (uint32_t i = 0; i + 1 < size; i++) chunk[i].nextInBucket = &chunk[i + 1];
    chunk[size - 1].nextInBucket = freeNodes;
    freeNodes = chunk;
    return true;
  }

  /// Adds an entry (the caller has checked that key is not present). False
  /// when a needed allocation failed; the table is then unchanged.
  bool add(K key, V value) {
    if (!freeNodes && !addChunk(nextChunkSize())) return false;
    if ((uint64_t)nodeCount * 3 >= (uint64_t)bucketCount * 4) resize((uint64_t)nodeCount * 3 / 4 + 1);
    if (bucketCount == 0) return false; // not even one bucket could be made
    Node *n = freeNodes;
    freeNodes = n->nextInBucket;
    n->key = key;
    n->value = value;
    Bucket &b = buckets[bucketIndex(key, bucketCount)];
    n->nextInBucket = b.firstNode;
    b.firstNode = n;
    b.nodeCount++;
    nodeCount++;
    return true;
  }
};

} // namespace ov
