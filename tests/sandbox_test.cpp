// SPDX-License-Identifier: ISC
// The harness itself: a private IPC namespace really holds the segment, and
// a private root really shows the files placed in it.
#include <gtest/gtest.h>

#include "sandbox.h"

TEST(Sandbox, PrivateRootAndSegment)
{
    sandbox::Setup setup;
    setup.has_segment = true;
    setup.segment = std::string(880, 'x');
    setup.root_files = {{"/kestrel/etc/passwd", "root:x:0:0::/:/bin/sh\n"}};
    sandbox::Result r = sandbox::run("/bin/sh", {"sh", "-c", "cat /kestrel/etc/passwd; ipcs -m | grep -c 0x0000dead"},
                                     {"PATH=/usr/bin:/bin"}, setup);
    sandbox::expect(r, "root:x:0:0::/:/bin/sh\n1\n", 0, "the user file and one segment");
}

TEST(Sandbox, FrozenClock)
{
    if (sandbox::wrapped())
        GTEST_SKIP() << "starts date by its bare name, which a wrapper cannot find";
    sandbox::Result r = sandbox::run("/bin/date", {"date", "+%s"}, sandbox::frozen_clock("1970-01-01 00:00:10.000100"), {});
    sandbox::expect(r, "10\n", 0, "date under the frozen clock");
}
