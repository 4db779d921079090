// The records' pooled storage: blocks of every size and alignment, shared between threads, come
// back for reuse, and what is in use is counted.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>
#include <vector>

#include "store/collection.h"

namespace json = boost::json;
using tovek::store::recordStorage;
using tovek::store::recordStorageUse;

namespace {

json::value sample(int i) {
  json::object o;
  o["id"] = "record-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'x');
  o["n"] = i;
  json::array list;
  for (int k = 0; k < i % 70; ++k) list.push_back(json::object{{"k", k}, {"text", std::string(static_cast<std::size_t>(k), 'y')}});
  o["list"] = std::move(list);
  return o;
}

TEST(RecordStorage, BlocksMadeOnOneThreadAndFreedOnAnotherAreReusedAndCounted) {
  const std::size_t before = recordStorageUse().used;
  std::vector<json::value> made;
  // Made on threads that end: what they leave serves the others.
  for (int round = 0; round < 3; ++round) {
    std::thread([&] {
      for (int i = 0; i < 300; ++i) made.emplace_back(sample(i), recordStorage());
    }).join();
  }
  for (int i = 0; i < 900; ++i) EXPECT_EQ(made[static_cast<std::size_t>(i)], sample(i % 300));
  EXPECT_GT(recordStorageUse().used, before);
  made.clear();
  EXPECT_EQ(recordStorageUse().used, before);

  // Freed here, made again here and on a new thread: no new slab is needed for the same records.
  for (int i = 0; i < 300; ++i) made.emplace_back(sample(i), recordStorage());
  made.clear();
  const std::size_t reserved = recordStorageUse().reserved;
  for (int i = 0; i < 300; ++i) made.emplace_back(sample(i), recordStorage());
  EXPECT_EQ(recordStorageUse().reserved, reserved);
  std::thread([&] { made.clear(); }).join();
  EXPECT_EQ(recordStorageUse().used, before);
}

}  // namespace
