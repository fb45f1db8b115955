/*
 * Runs MemberIsGone against a fake host whose processes are alive, ended, replaced under the same
 * pid, missing or unreadable.
 */
#include "util/cgroup/members.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fake_host.h"

namespace cgroup {
namespace {

using testing_support::FakeHost;

TEST(MemberIsGone, ByItsEntryItsStateOrItsStartTime) {
  // 816 fails with ESRCH and 900 was never added, and both count as gone; 817 fails with EACCES,
  // which proves nothing about the process.
  FakeHost fake;
  fake.AddProcess(812, 1);
  fake.AddProcess(815, 1);
  fake.ReplaceProcess(815);
  fake.AddProcess(818, 1);
  fake.EndProcess(818);
  fake.world["/proc/816/stat"] = ESRCH;
  fake.world["/proc/817/stat"] = EACCES;
  const host::Queries host = fake.Queries();
  EXPECT_FALSE(MemberIsGone(host, FakeHost::Members({812})[0]));
  EXPECT_TRUE(MemberIsGone(host, FakeHost::Members({815})[0]));
  EXPECT_TRUE(MemberIsGone(host, FakeHost::Members({816})[0]));
  EXPECT_TRUE(MemberIsGone(host, FakeHost::Members({900})[0]));
  EXPECT_TRUE(MemberIsGone(host, FakeHost::Members({818})[0]));
  // Nothing says it is gone: its lines go on, and fail where it is.
  EXPECT_FALSE(MemberIsGone(host, FakeHost::Members({817})[0]));
}

}  // namespace
}  // namespace cgroup
