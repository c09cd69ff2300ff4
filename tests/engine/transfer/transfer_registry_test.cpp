// The running transfers' cancel flags: a cancel reaches the flag registered last under an
// id, and only while it is registered; once all were cancelled (the program ends), every
// later registration starts cancelled.
#include <gtest/gtest.h>

#include "engine/transfer/transfer_registry.h"

namespace pelko::xfer {
namespace {

TEST(TransferRegistry, ACancelReachesOnlyTheFlagRegisteredLastUnderItsId) {
  TransferRegistry r;
  auto first = r.add("t1");
  auto second = r.add("t1");
  auto elsewhere = r.add("t2");
  EXPECT_FALSE(second->load()) << "a flag starts false";
  EXPECT_TRUE(r.cancel("t1"));
  EXPECT_FALSE(first->load()) << "the replaced registration no longer hears cancels";
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(elsewhere->load());

  r.remove("t1");
  r.remove("never");  // an unknown id is no error
  EXPECT_FALSE(r.cancel("t1")) << "a removed id answers false";
  auto later = r.add("t1");
  EXPECT_FALSE(later->load()) << "a later transfer with the id starts afresh";

  r.cancel_all();
  EXPECT_TRUE(later->load());
  EXPECT_TRUE(elsewhere->load());
}

TEST(TransferRegistry, ARegistrationLastsAsLongAsItsCopy) {
  TransferRegistry r;
  {
    TransferRegistration reg(r, "t1");
    EXPECT_TRUE(r.cancel("t1"));
    EXPECT_TRUE(reg.flag().load());
  }
  EXPECT_FALSE(r.cancel("t1"));
}

TEST(TransferRegistry, ATransferThatRegistersAfterCancelAllStartsCancelled) {
  // A folder upload still walking its local tree when the program ends registers later.
  TransferRegistry r;
  r.cancel_all();
  TransferRegistration reg(r, "late");
  EXPECT_TRUE(reg.flag().load());
  EXPECT_TRUE(r.add("later")->load());
}

}  // namespace
}  // namespace pelko::xfer
