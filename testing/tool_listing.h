// Test support: the tool's option listing, byte for byte, as help, rejections
// and too-short command lines print it.
#ifndef TESTING_TOOL_LISTING_H_
#define TESTING_TOOL_LISTING_H_

#include <string>

namespace testing_support {

inline const std::string kToolListing =
    "  -action string\n"
    "    \t'add' or 'delete' cgroup related to the port\n"
    "  -control_mode string\n"
    "    \tresource control type, share or quota (default \"quota\")\n"
    "  -cpu_burst int\n"
    "    \tcpus of burst, 0 to cpu_nums: quota unused earlier that a period may spend\n"
    "  -cpu_nums int\n"
    "    \tcpu resources reserving account, 1 means one cpu cores (default 1)\n"
    "  -cpu_period int\n"
    "    \tcfs period in microseconds, 1000 to 1000000 (default 100000)\n"
    "  -pidFile string\n"
    "    \tinstance pid file path\n"
    "  -port string\n"
    "    \tinstance port\n"
    "  -resource_type string\n"
    "    \tresource controller type (default \"cpu\")\n";

}  // namespace testing_support

#endif  // TESTING_TOOL_LISTING_H_
