// The outputs of the caps a survey found: a table for people, JSON, the
// Prometheus text exposition format, and the block that --watch shows for
// each sample. Outside text (a process's name
// and cgroup, a control file's text) is shown escaped in each, the same way
// (numtext::Escaped), so that no name can forge a line, break the JSON or add
// a metric.
#ifndef CMD_CGROUP2ORVANE_STATUS_REPORT_H_
#define CMD_CGROUP2ORVANE_STATUS_REPORT_H_

#include <string>
#include <vector>

#include "cmd/cgroup2orvane-status/survey.h"

namespace status {

// A header, then a line per cap in aligned columns; under a cap, a line for
// each control file that differs and each process outside it.
std::string Table(const std::vector<PortCap>& caps);

// A header, then a line per cap of `current`, in aligned columns: the CPUs
// its processes used over the `elapsed_seconds` since `previous` (the
// sample before, empty for the first), its quota in CPUs and the share of
// it used, the share of the periods since in which it was throttled, its
// pressure over the last 10 seconds, and its state. A delta is taken from
// the row of `previous` of the same port and unit; "-" where there is none
// or it cannot be known.
std::string WatchBlock(const std::vector<PortCap>& previous, const std::vector<PortCap>& current,
                       double elapsed_seconds);

// One array of objects with stable keys, ending in a newline.
std::string Json(const std::vector<PortCap>& caps);

// The text exposition format, for the node exporter's textfile collector.
std::string Prometheus(const std::vector<PortCap>& caps);

}  // namespace status

#endif  // CMD_CGROUP2ORVANE_STATUS_REPORT_H_
