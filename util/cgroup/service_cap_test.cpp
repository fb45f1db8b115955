// The cap of a service, through the unified hierarchy's controller that
// wraps it: finding the service, its lines in every order, its mark, and
// giving the unit its own values back.
#include "util/cgroup/service_cap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "testing/fake_host.h"
#include "testing/subprocess.h"
#include "util/caps/lines.h"
#include "util/cgroup/texts.h"
#include "util/cgroup/v2_service_operate.h"
#include "util/host/mark.h"

namespace cgroup {
namespace {

using testing_support::FakeHost;
using Lines = std::vector<std::string>;

// Share mode asks for a CPUWeight and no CPUQuota, so cpu.max is not compared after the run: a
// case may leave "50000 100000" there and still expect success.
constexpr ControlMode kShare = ControlMode::TypeCPUShareMode;
// Quota mode sets CPUQuota and CPUWeight in one set-property line, and both control files have to
// match afterwards. For -cpu_nums 1 that is CPUQuota=100% with CPUWeight=46, read back as "100000
// 100000" and "46".
constexpr ControlMode kQuota = ControlMode::TypeCPUQuotaMode;

// The text of /proc/<pid>/cgroup on the unified hierarchy: id 0, no controller names, then the
// cgroup path. The unit's name comes from the last part of that path, and the part before it has
// to be a slice.
const std::string kService = "0::/system.slice/app.service\n";
// Where the drop-ins of earlier releases lie. Caps are now set as properties, but add and delete
// still clear this port's file here, and another port's file here still refuses the add.
const std::string kFolder = "/run/systemd/system/app.service.d";
const std::string kDropIn = "/run/systemd/system/app.service.d/orvane-8080.conf";
// Where set-property --runtime keeps a file for each property, such as 50-CPUQuota.conf. A CPU
// file here that the mark does not account for counts as someone else's, so a test that wants the
// cap taken as the tool's own sets up the mark as well.
const std::string kControl = "/run/systemd/system.control/app.service.d";
// The mark names the port that owns the cap and the properties set for it. It is the record by
// which a later add or delete tells the tool's own files from others'.
const std::string kMark = "/run/cgroup2orvane/app.service";
// Removing a property's file leaves its value in force until systemd reads its files again. Delete
// therefore runs this line before it drops the mark.
const std::string kReload = "sudo systemctl daemon-reload";
const std::string kCgroupDir = "/sys/fs/cgroup/system.slice/app.service";
// What a failed check adds: the cap stays until "delete".
const std::string kStays =
    "; the cap and its mark /run/cgroup2orvane/app.service stay in place: cgroup2orvane -action "
    "delete -port 8080 -resource_type cpu removes them";
// The fake records "lock <path>" when the lock is taken and "unlock <path>" when it is let go. The
// order tests build the second from this text with substr(5), which drops the five characters of
// "lock ".
const std::string kUnitLock = "lock /run/lock/cgroup2orvane.test/app.service.lock";
// The mark of -cpu_nums 1 in quota mode. The port comes first, then the properties with the quota
// before the weight; ParseMark refuses the same lines in another order.
const std::string kQuotaAndWeight = "port=8080\nCPUQuota=100%\nCPUWeight=46\n";
const std::string kWeightOnly = "port=8080\nCPUWeight=46\n";
// Share mode's mark for -cpu_nums 2, and the mark before its run when a
// quota came before it.
const std::string kWeight92 = "port=8080\nCPUWeight=92\n";
// What the unit may hold while share mode for 2 CPUs replaces a quota cap for 1: the new weight 92
// and, until a reload has run, the old quota of 100%. Listing both keeps the quota on record for
// "delete" if the run stops halfway.
const std::string kQuotaAnd92 = "port=8080\nCPUQuota=100%\nCPUWeight=92\n";

// Built from kMark when the program starts. Constants of one file are initialised from top to
// bottom, so kMark has to stay above it.
const std::string kUnmark = "sudo rm -- " + kMark;

// The line that writes `text` as app.service's mark, as root.
std::string MarkLine(const std::string& text) { return FakeHost::MarkLine("app.service", text); }

// Puts all properties into one line, so that a quota and a weight are a single step that succeeds
// or fails as one. --runtime keeps them under /run, so they do not outlive a reboot.
std::string SetProperty(const std::string& properties) {
  return "sudo systemctl set-property --runtime app.service " + properties;
}

// A systemd host whose processes 812, 815 and 800 are all in app.service,
// whose cgroup shows `max` and `weight` once the cap is set.
void ServiceHost(FakeHost* fake, const std::string& max, const std::string& weight) {
  fake->Unified();
  // All three pids get the same cgroup text and so lead to one unit; two different units would be
  // refused.
  for (PidType pid : {812, 815, 800})
    fake->AddProcess(pid, 1, {}, kService);
  // These texts are in place before the run and are what the check after set-property reads. The
  // case thereby chooses whether the cap took: "100" in cpu.weight where 46 was asked makes the
  // run fail with the cap left in place.
  fake->world[kCgroupDir + "/cpu.max"] = max;
  fake->world[kCgroupDir + "/cpu.weight"] = weight;
}

// The same number is written out in kDropIn, in the mark texts and in kStays, so a change here has
// to be made there too.
const port::Port kPort = testing_support::PortOf("8080");

// The controller for port 8080 on a host with 2 logical CPUs.
ServiceV2CPUOps Ops(FakeHost* fake, int64_t cpus, ControlMode mode) {
  // The number of logical CPUs is given twice, to the host and to InitCGroupsCPUOps; keep the two
  // alike.
  fake->logical_cpus = 2;
  // value() takes the result for granted, so the arguments have to be ones that InitCGroupsCPUOps
  // accepts; the refusals tested below come from AddHierarchy instead. The lines, events and files
  // of a run are read from `fake` afterwards, so the caller has to keep it alive.
  return {fake->Host(), kPort, InitCGroupsCPUOps(cpus, mode, 2).value()};
}

// Success becomes the empty text, so one EXPECT_EQ covers both outcomes and prints the whole
// message when they differ.
std::string TextOf(const errors::Status& status) { return status.ok() ? "" : status.error().text; }

// One add on a fresh host with its full outcome: the error, the lines and the mark. The cases use
// designated initialisers, which C++ wants in the order of the fields, so a new field goes to the
// same place in each case.
struct AddCase {
  const char* name;
  int64_t cpus;
  ControlMode mode;
  std::string prior;   // the unit's mark before the run; none when empty
  // An empty text here or in `weight` takes the control file out of the world, so that reading it
  // fails with "no such file or directory".
  std::string max;     // cpu.max once the cap is set
  std::string weight;  // cpu.weight once the cap is set
  // Part of a line: the fake fails a line that contains it with "exit status 1". Empty fails none.
  std::string fail_on;
  // The lines in the order they ran, a failed one included: a set-property that failed still
  // stands here, followed by what the run did about it.
  Lines lines;
  std::string error;
  std::string mark;  // the unit's mark after the run
};

// The limit in numbers: 214748 CPUs ask for 21474800%, below systemd's 21474836%, and pass; 214749
// ask for 21474900% and are refused in quota mode before a line runs, while share mode takes them
// because it asks for no quota. The weight is no plain multiple of the CPUs: 46 for one, but 185
// and not 184 for four.
TEST(ServiceV2Add, Table) {
  const std::string quota100 = SetProperty("CPUQuota=100% CPUWeight=46");
  // Lifting a quota means removing the file that set-property keeps for it. The weight's file can
  // stay, since the set-property line that comes next sets the weight anew.
  const std::string rm_quota = "sudo rm -- " + kControl + "/50-CPUQuota.conf";
  // The error of a failed line is passed on as it is, without "nothing was changed" after it,
  // because lines before it may have changed the unit.
  const std::string fails = "exit status 1";
  // Share mode for 2 CPUs over a quota cap for 1 shows the whole path: mark with 100% and 92, rm
  // of the quota's file, set-property of the weight, reload, mark with 92 alone. When set-property
  // fails there, no reload has run, so 100% and 46 are still in force and the mark goes back to
  // them. When the reload fails, 92 is set while the quota still holds, so the mark keeps both.
  const AddCase cases[] = {
      {.name = "quota mode: one line, no reload",
       .cpus = 1,
       .mode = kQuota,
       .prior = "",
       .max = "100000 100000\n",
       .weight = "46\n",
       .fail_on = "",
       .lines = {MarkLine(kQuotaAndWeight), quota100},
       .error = "",
       .mark = kQuotaAndWeight},
      {.name = "cpu_nums 0 means 4",
       .cpus = 0,
       .mode = kQuota,
       .prior = "",
       .max = "400000 100000\n",
       .weight = "185\n",
       .fail_on = "",
       .lines = {MarkLine("port=8080\nCPUQuota=400%\nCPUWeight=185\n"),
                 SetProperty("CPUQuota=400% CPUWeight=185")},
       .error = "",
       .mark = "port=8080\nCPUQuota=400%\nCPUWeight=185\n"},
      {.name = "share mode sets no quota, whatever cpu.max holds",
       .cpus = 2,
       .mode = kShare,
       .prior = "",
       .max = "50000 100000\n",
       .weight = "92\n",
       .fail_on = "",
       .lines = {MarkLine(kWeight92), SetProperty("CPUWeight=92")},
       .error = "",
       .mark = kWeight92},
      {.name = "this port's cap again: set again, no reload, the mark as it was",
       .cpus = 1,
       .mode = kQuota,
       .prior = kQuotaAndWeight,
       .max = "100000 100000\n",
       .weight = "46\n",
       .fail_on = "",
       .lines = {quota100},
       .error = "",
       .mark = kQuotaAndWeight},
      // The unit's own quota comes back only with a reload; set-property with
      // an empty quota would override it.
      {.name = "share mode after quota mode lifts the tool's quota alone",
       .cpus = 2,
       .mode = kShare,
       .prior = kQuotaAndWeight,
       .max = "50000 100000\n",
       .weight = "92\n",
       .fail_on = "",
       .lines = {MarkLine(kQuotaAnd92), rm_quota, SetProperty("CPUWeight=92"), kReload,
                 MarkLine(kWeight92)},
       .error = "",
       .mark = kWeight92},
      {.name = "quota mode after share mode",
       .cpus = 1,
       .mode = kQuota,
       .prior = kWeightOnly,
       .max = "100000 100000\n",
       .weight = "46\n",
       .fail_on = "",
       .lines = {MarkLine(kQuotaAndWeight), quota100},
       .error = "",
       .mark = kQuotaAndWeight},
      {.name = "the largest quota systemd takes",
       .cpus = 214748,
       .mode = kQuota,
       .prior = "",
       .max = "21474800000 100000\n",
       .weight = "10000\n",
       .fail_on = "",
       .lines = {MarkLine("port=8080\nCPUQuota=21474800%\nCPUWeight=10000\n"),
                 SetProperty("CPUQuota=21474800% CPUWeight=10000")},
       .error = "",
       .mark = "port=8080\nCPUQuota=21474800%\nCPUWeight=10000\n"},
      {.name = "share mode has no quota to refuse",
       .cpus = 214749,
       .mode = kShare,
       .prior = "",
       .max = "max 100000\n",
       .weight = "10000\n",
       .fail_on = "",
       .lines = {MarkLine("port=8080\nCPUWeight=10000\n"), SetProperty("CPUWeight=10000")},
       .error = "",
       .mark = "port=8080\nCPUWeight=10000\n"},
      {.name = "a quota systemd cannot take",
       .cpus = 214749,
       .mode = kQuota,
       .prior = "",
       .max = "",
       .weight = "",
       .fail_on = "",
       .lines = {},
       .error =
           "cgroup v2 host: -cpu_nums 214749 asks for CPUQuota=21474900%, more than systemd takes "
           "(at most 21474836%); nothing was changed",
       .mark = ""},
      // Marked before the line, so that "delete" finds what a failed line may
      // have set; then marked with what is in force: here nothing.
      {.name = "failed set-property",
       .cpus = 1,
       .mode = kQuota,
       .prior = "",
       .max = "",
       .weight = "",
       .fail_on = "set-property",
       .lines = {MarkLine(kQuotaAndWeight), quota100, kUnmark},
       .error = fails,
       .mark = ""},
      // The cap before stays in force, as its mark said.
      {.name = "failed set-property of a cap again",
       .cpus = 2,
       .mode = kShare,
       .prior = kQuotaAndWeight,
       .max = "",
       .weight = "",
       .fail_on = "set-property",
       .lines = {MarkLine(kQuotaAnd92), rm_quota, SetProperty("CPUWeight=92"),
                 MarkLine(kQuotaAndWeight)},
       .error = fails,
       .mark = kQuotaAndWeight},
      {.name = "failed rm of the quota keeps the cap before marked",
       .cpus = 2,
       .mode = kShare,
       .prior = kQuotaAndWeight,
       .max = "",
       .weight = "",
       .fail_on = "rm --",
       .lines = {MarkLine(kQuotaAnd92), rm_quota, MarkLine(kQuotaAndWeight)},
       .error = fails,
       .mark = kQuotaAndWeight},
      // Without a reload the quota whose file went is still in force.
      {.name = "failed reload keeps the quota marked",
       .cpus = 2,
       .mode = kShare,
       .prior = kQuotaAndWeight,
       .max = "",
       .weight = "",
       .fail_on = "reload",
       .lines = {MarkLine(kQuotaAnd92), rm_quota, SetProperty("CPUWeight=92"), kReload},
       .error = fails,
       .mark = kQuotaAnd92},
      {.name = "a mark that cannot be written stops the run",
       .cpus = 1,
       .mode = kQuota,
       .prior = "",
       .max = "",
       .weight = "",
       .fail_on = "for u in",
       .lines = {MarkLine(kQuotaAndWeight)},
       .error = fails,
       .mark = ""},
      {.name = "a weight that did not take, the quota right",
       .cpus = 1,
       .mode = kQuota,
       .prior = "",
       .max = "100000 100000\n",
       .weight = "100\n",
       .fail_on = "",
       .lines = {MarkLine(kQuotaAndWeight), quota100},
       .error = "cgroup v2 host: after set-property app.service has cpu.max \"100000 100000\" and "
                "cpu.weight \"100\", not \"100000 100000\" and \"46\"" +
                kStays,
       .mark = kQuotaAndWeight},
      {.name = "a quota that did not take",
       .cpus = 1,
       .mode = kQuota,
       .prior = "",
       .max = "max 100000\n",
       .weight = "100\n",
       .fail_on = "",
       .lines = {MarkLine(kQuotaAndWeight), quota100},
       .error = "cgroup v2 host: after set-property app.service has cpu.max \"max 100000\" and "
                "cpu.weight \"100\", not \"100000 100000\" and \"46\"" +
                kStays,
       .mark = kQuotaAndWeight},
      {.name = "control files that cannot be read",
       .cpus = 2,
       .mode = kShare,
       .prior = "",
       .max = "",
       .weight = "",
       .fail_on = "",
       .lines = {MarkLine(kWeight92), SetProperty("CPUWeight=92")},
       .error =
           "cgroup v2 host: after set-property app.service has cpu.max \"open "
           "/sys/fs/cgroup/system.slice/app.service/cpu.max: no such file or directory\" and "
           "cpu.weight \"open /sys/fs/cgroup/system.slice/app.service/cpu.weight: no such file or "
           "directory\", not \"92\"" +
           kStays,
       .mark = kWeight92},
  };
  for (const AddCase& c : cases) {
    // A new fake for each case, since files and recorded lines would otherwise carry over into the
    // next.
    FakeHost fake;
    ServiceHost(&fake, c.max, c.weight);
    // ServiceHost has just written these files with the empty text. Taking them out makes the read
    // itself fail, which the last case expects to see in its message.
    if (c.max.empty()) fake.world.erase(kCgroupDir + "/cpu.max");
    if (c.weight.empty()) fake.world.erase(kCgroupDir + "/cpu.weight");
    // Someone else's drop-ins and properties of other kinds are no bar.
    fake.world[kFolder + "/override.conf"] = "";
    // This lies in the same folder as the tool's own property files, so it shows that a refusal
    // goes by the property and not by the folder.
    fake.world[kControl + "/50-MemoryMax.conf"] = "";
    if (!c.prior.empty()) {
      fake.world[kMark] = c.prior;
      // A mark by itself is not the whole of a cap: MarkFiles gives the names of its files,
      // 50-CPUQuota.conf and 50-CPUWeight.conf for kQuotaAndWeight, and the loop puts them into
      // the world. Without the quota's file, share mode would run neither the rm nor the reload.
      // value() needs `prior` to be a mark that ParseMark takes.
      const CapMark prior = ParseMark(c.prior).value();
      for (const std::string& file : MarkFiles(prior))
        fake.world[std::string(kControl).append("/").append(file)] = "";
    }
    fake.fail_on = c.fail_on;
    // The lines change the fake's world as they would change a host, so files that rm takes are
    // gone and the mark found at the end is the outcome of all mark lines together.
    fake.lines_take_effect = true;
    PassedOver passed_over;
    const errors::Status status =
        Ops(&fake, c.cpus, c.mode).AddHierarchy(FakeHost::Members({812, 815, 800}), &passed_over);
    EXPECT_EQ(TextOf(status), c.error) << c.name;
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    // find() and not operator[], which would add an entry for a mark that is not there. An entry
    // is a text or a Directory, hence std::get. No mark reads as "", like the empty `mark` of a
    // case.
    const auto mark = fake.world.find(kMark);
    EXPECT_EQ(mark == fake.world.end() ? "" : std::get<std::string>(mark->second), c.mark)
        << c.name;
  }
}

// A cap that an earlier release left as a drop-in of this port's goes when
// the port caps the unit again; the reload takes its values out.
TEST(ServiceV2Add, AnEarlierReleasesDropInOfThisPortGoes) {
  // Another file in the folder decides one line: without it the removal leaves an empty folder and
  // rmdir follows, with it the folder stays.
  for (const bool others : {false, true}) {
    FakeHost fake;
    ServiceHost(&fake, "100000 100000\n", "46\n");
    fake.world[kFolder] = FakeHost::Directory{};
    // The old 300% plays no part in the expected lines: the drop-in is known by its name, which
    // holds the port.
    fake.world[kDropIn] = "[Service]\nCPUQuota=300%\n";
    if (others) fake.world[kFolder + "/override.conf"] = "";
    fake.lines_take_effect = true;
    PassedOver passed_over;
    EXPECT_EQ(TextOf(Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812}), &passed_over)),
              "");
    Lines lines = {"sudo bash -c 'rm -- " + kDropIn + "'"};
    if (!others) lines.push_back("sudo rmdir " + kFolder);
    lines.push_back(SetProperty("CPUQuota=100% CPUWeight=46"));
    // Without the reload systemd would go on holding the drop-in's values. It comes after
    // set-property, so the new cap is set before the old one is dropped.
    lines.push_back(kReload);
    // The mark is written before anything is removed, so it goes in at the front once the rest is
    // built. No second mark line follows, because the first already says what is in force at the
    // end.
    lines.insert(lines.begin(), MarkLine(kQuotaAndWeight));
    EXPECT_EQ(fake.lines, lines) << others;
    EXPECT_EQ(std::get<std::string>(fake.world[kMark]), kQuotaAndWeight);
  }
}

// The unit's CPU is someone else's: taking it over would end in "delete"
// removing their properties. Nothing is run and no mark is written.
TEST(ServiceV2Add, PropertiesOfOthersAreRefused) {
  // Refusals that come before any line end with this. Errors of the check after set-property end
  // with kStays instead, since by then there is a cap to remove.
  const std::string nothing = "; nothing was changed";
  const std::string by_others =
      "cgroup v2 host: app.service has a CPU property set at run time "
      "by someone else (";
  const std::string not_taken = "), which the tool does not take over" + nothing;
  // A property is the tool's own only if the mark lists it: a mark for the weight alone covers
  // 50-CPUWeight.conf but not the quota's file beside it. A file under /etc is refused even when
  // the mark lists its property, because the tool sets with --runtime, which writes under /run.
  // "port=" is a port of its own and no wildcard, so it too counts as another port than 8080.
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    std::string message;
  } cases[] = {
      {"a runtime quota without a mark",
       {{kControl + "/50-CPUQuota.conf", ""}},
       by_others + kControl + "/50-CPUQuota.conf" + not_taken},
      {"a runtime weight without a mark",
       {{kControl + "/50-CPUWeight.conf", ""}},
       by_others + kControl + "/50-CPUWeight.conf" + not_taken},
      {"a quota beside this port's mark for the weight alone",
       {{kMark, kWeightOnly},
        {kControl + "/50-CPUWeight.conf", ""},
        {kControl + "/50-CPUQuota.conf", ""}},
       by_others + kControl + "/50-CPUQuota.conf" + not_taken},
      {"a persistent weight, even with this port's mark",
       {{kMark, kQuotaAndWeight},
        {"/etc/systemd/system.control/app.service.d/50-CPUWeight.conf", ""}},
       by_others + "/etc/systemd/system.control/app.service.d/50-CPUWeight.conf" + not_taken},
      {"another port's mark",
       {{kMark, "port=9090\nCPUWeight=46\n"}},
       "cgroup v2 host: app.service is capped for another port already (" + kMark +
           "); delete that port first" + nothing},
      {"a mark of the empty port",
       {{kMark, "port=\nCPUWeight=46\n"}},
       "cgroup v2 host: app.service is capped for another port already (" + kMark +
           "); delete that port first" + nothing},
      {"another port's earlier drop-in",
       {{kFolder + "/orvane-9090.conf", ""}},
       "cgroup v2 host: app.service is capped for another port already (" + kFolder +
           "/orvane-9090.conf); delete that port first" + nothing},
      {"a mark the tool did not write",
       {{kMark, "port=8080\nExecStart=/bin/sh\n"}},
       "cgroup v2 host: the mark " + kMark +
           " is not one the tool wrote; as root, remove it once the cap it names is known" +
           nothing},
      {"a mark that cannot be read",
       {{kMark, ""}},
       "cgroup v2 host: the mark " + kMark +
           " is not one the tool wrote; as root, remove it once the cap it names is known" +
           nothing},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    // The control files already hold the values asked for, so a run that went ahead would succeed
    // and show up here as an empty error.
    ServiceHost(&fake, "100000 100000\n", "46\n");
    for (const auto& [path, text] : c.files)
      fake.world[path] = text;
    PassedOver passed_over;
    const errors::Status status =
        Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812}), &passed_over);
    EXPECT_EQ(TextOf(status), c.message) << c.name;
    // Writing the mark is a line too, so an empty list also shows that no mark was written.
    EXPECT_TRUE(fake.lines.empty()) << c.name;
  }
}

// Root writes no mark in a folder that another account could plant a link
// in: nothing runs.
TEST(ServiceV2Add, AMarkFolderThatIsRefusedStopsTheRun) {
  FakeHost fake;
  ServiceHost(&fake, "100000 100000\n", "46\n");
  // Host carries the functions through which the controller reaches the machine. Changing this
  // copy before the controller is made replaces one of them and leaves the others with the fake.
  cgroup::Host host = fake.Host();
  // The check is given the path of the mark and not that of its folder, and its error reaches the
  // caller word for word.
  host.check_mark_folder = [](const std::string& path) -> errors::Status {
    return errors::Error{"mark " + path + ": its folder /run/cgroup2orvane is writable"};
  };
  // Ops() takes the fake's host unchanged, so a test with a changed host repeats its setup.
  fake.logical_cpus = 2;
  ServiceV2CPUOps ops(host, kPort, InitCGroupsCPUOps(1, kQuota, 2).value());
  PassedOver passed_over;
  EXPECT_EQ(TextOf(ops.AddHierarchy(FakeHost::Members({812}), &passed_over)),
            "mark " + kMark + ": its folder /run/cgroup2orvane is writable");
  EXPECT_TRUE(fake.lines.empty());
}

// A mark of the earlier releases, which the group's accounts wrote, or one
// planted while the folder was the group's: refused, whatever it says.
TEST(ServiceV2Add, AMarkThatIsNotRootsIsRefused) {
  // The first text is a valid cap of this port, the second one of port 9090. Both get the same
  // error, so the owner is judged before the text: otherwise the second would be reported as
  // capped for another port.
  for (const std::string& text : {kQuotaAndWeight, std::string("port=9090\nCPUWeight=46\n")}) {
    FakeHost fake;
    ServiceHost(&fake, "100000 100000\n", "46\n");
    fake.world[kMark] = text;
    fake.owners[kMark] = 1001;
    PassedOver passed_over;
    const errors::Status status =
        Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812}), &passed_over);
    EXPECT_EQ(TextOf(status), "cgroup v2 host: mark " + kMark +
                                  ": the file belongs to uid 1001, not to root; as root, remove "
                                  "it: rm -- " +
                                  kMark + "; nothing was changed");
    EXPECT_TRUE(fake.lines.empty());
    // The file of another account is not even opened for its text: no read event for the mark may
    // appear.
    for (const std::string& event : fake.Events())
      EXPECT_NE(event, "read " + kMark);
  }
}

// The share-mode "add" that follows a quota-mode "add" whose set-property
// failed: the mark lists the weight alone, as systemd has it.
TEST(ServiceV2Add, TheMarkAfterAShareModeAddThatFollowsAFailedQuotaModeAdd) {
  FakeHost fake;
  ServiceHost(&fake, "50000 100000\n", "92\n");
  fake.lines_take_effect = true;
  // This fails the first add alone. Its set-property sets nothing, so the mark written beforehand
  // is taken back and the next add meets an unmarked unit.
  fake.fail_on = "set-property";
  PassedOver passed_over;
  EXPECT_EQ(TextOf(Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812}), &passed_over)),
            "exit status 1");
  EXPECT_FALSE(fake.world.contains(kMark));
  // Only the failure and the recorded lines are cleared; the world is kept, so the second add
  // starts from what the first left.
  fake.fail_on.clear();
  fake.lines.clear();
  EXPECT_EQ(TextOf(Ops(&fake, 2, kShare).AddHierarchy(FakeHost::Members({812}), &passed_over)), "");
  // Had the first add left its quota in the mark, a mark line with both 100% and 92 would come
  // first here.
  EXPECT_EQ(fake.lines, (Lines{MarkLine(kWeight92), SetProperty("CPUWeight=92")}));
  EXPECT_EQ(std::get<std::string>(fake.world[kMark]), kWeight92);
}

// A mark that lists a quota set-property never set (no file for it, as an
// earlier release left after a failed line): share mode needs no reload,
// and the mark still loses the quota.
TEST(ServiceV2Add, AQuotaNeverSetLeavesTheMarkWithoutAReload) {
  FakeHost fake;
  ServiceHost(&fake, "50000 100000\n", "92\n");
  fake.lines_take_effect = true;
  // The mark claims a quota and a weight, but only the weight gets a file below.
  fake.world[kMark] = kQuotaAndWeight;
  fake.world[kControl + "/50-CPUWeight.conf"] = "";
  PassedOver passed_over;
  EXPECT_EQ(TextOf(Ops(&fake, 2, kShare).AddHierarchy(FakeHost::Members({812}), &passed_over)), "");
  // The first mark is built from the old one, so it still joins the listed 100% with the new 92.
  // No file is removed, so no reload is due, and the mark with 92 alone follows set-property
  // directly.
  EXPECT_EQ(fake.lines,
            (Lines{MarkLine(kQuotaAnd92), SetProperty("CPUWeight=92"), MarkLine(kWeight92)}));
  EXPECT_EQ(std::get<std::string>(fake.world[kMark]), kWeight92);
}

// Exactly one leading "_" is taken off: _cpu.service becomes cpu.service and __x.service becomes
// _x.service, while a "_" further in stays, as in x:y_z-1.2.service.
TEST(ServiceV2Add, UnitNamesThatPass) {
  // The cgroup folder, and the unit it is: systemd puts "_" before a folder
  // name that the kernel could take for one of its own files.
  const std::pair<std::string, std::string> units[] = {
      {"app@1.service", "app@1.service"},
      {"x:y_z-1.2.service", "x:y_z-1.2.service"},
      {"_cpu.service", "cpu.service"},
      {"__x.service", "_x.service"},
  };
  for (const auto& [folder, unit] : units) {
    // A slice may lie within another slice; the unit is still the last folder of the path.
    for (const std::string slices : {"/system.slice/", "/system.slice/system-app.slice/"}) {
      FakeHost fake;
      // ServiceHost is bound to app.service, so the process and its two control files are set up
      // by hand. They go under the folder's name, with its "_", because that is the path in the
      // cgroup file system.
      fake.Unified();
      const std::string path = slices + folder;
      fake.AddProcess(812, 1, {}, "0::" + path + "\n");
      const std::string dir = "/sys/fs/cgroup" + path;
      fake.world[dir + "/cpu.max"] = "100000 100000\n";
      fake.world[dir + "/cpu.weight"] = "46\n";
      PassedOver passed_over;
      const errors::Status status =
          Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812}), &passed_over);
      EXPECT_EQ(TextOf(status), "") << slices << folder;
      ASSERT_FALSE(fake.lines.empty()) << slices << folder;
      // lines[1] is read next, so the test has to stop here if there are fewer. The first line
      // writes the mark and the second is set-property.
      ASSERT_EQ(fake.lines.size(), 2U) << slices << folder;
      EXPECT_EQ(fake.lines[1],
                "sudo systemctl set-property --runtime " + unit + " CPUQuota=100% CPUWeight=46")
          << folder;
      // The mark is named after the unit and not the folder: /run/cgroup2orvane/cpu.service for
      // the folder _cpu.service. Delete relies on a mark's name to know the unit.
      EXPECT_TRUE(fake.world.contains("/run/cgroup2orvane/" + unit)) << folder;
    }
  }
}

TEST(ServiceV2Add, MembersThatAreGoneArePassedOver) {
  FakeHost fake;
  ServiceHost(&fake, "100000 100000\n", "46\n");
  // 815 has exited, so nothing below its folder in /proc is left.
  std::erase_if(fake.world,
                [](const auto& entry) { return entry.first.starts_with("/proc/815/"); });
  // 800's pid now names a process of another service: it is no member.
  fake.ReplaceProcess(800);
  // If this were read, 800 would be in another unit than 812 and the whole run would be refused.
  fake.world["/proc/800/cgroup"] = "0::/system.slice/other.service\n";
  PassedOver passed_over;
  EXPECT_EQ(
      TextOf(Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812, 815, 800}), &passed_over)),
      "");
  // The mark and set-property: one member that is left is enough to name the unit, and those that
  // are gone do not fail the run.
  EXPECT_EQ(fake.lines.size(), 2u);
  for (const std::string& event : fake.Events())
    EXPECT_NE(event, "read /proc/800/cgroup");
}

// A member that exits after its check, before its cgroup file is read.
TEST(ServiceV2Add, AMemberThatExitsBetweenItsCheckAndItsCgroupIsPassedOver) {
  FakeHost fake;
  ServiceHost(&fake, "100000 100000\n", "46\n");
  cgroup::Host host = fake.Host();
  // The original function is copied into `read` before the assignment replaces it. A call through
  // host.read_file inside the wrapper would come back to the wrapper itself.
  host.read_file = [&fake, read = host.read_file](const std::string& path) {
    // The process vanishes at the very moment its cgroup is asked for, so the check before it has
    // passed and the read that follows fails.
    if (path == "/proc/815/cgroup") {
      std::erase_if(fake.world,
                    [](const auto& entry) { return entry.first.starts_with("/proc/815"); });
    }
    return read(path);
  };
  fake.logical_cpus = 2;
  ServiceV2CPUOps ops(host, kPort, InitCGroupsCPUOps(1, kQuota, 2).value());
  PassedOver passed_over;
  EXPECT_EQ(TextOf(ops.AddHierarchy(FakeHost::Members({812, 815, 800}), &passed_over)), "");
  EXPECT_EQ(fake.lines.size(), 2u);
}

// No process is added to the host, so both members count as gone. Without a member there is no
// unit to cap, and that is a success and not an error.
TEST(ServiceV2Add, NoMemberLeftIsNothingToDo) {
  FakeHost fake;
  fake.Unified();
  PassedOver passed_over;
  EXPECT_EQ(TextOf(Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812, 815}), &passed_over)),
            "");
  EXPECT_TRUE(fake.lines.empty());
}

// The position of the first event that starts with `prefix`.
size_t At(FakeHost* fake, const std::string& prefix) {
  const std::vector<std::string>& events = fake->Events();
  const auto found = std::find_if(events.begin(), events.end(),
                                  [&](const std::string& e) { return e.starts_with(prefix); });
  EXPECT_NE(found, events.end()) << prefix;
  return static_cast<size_t>(found - events.begin());
}

TEST(ServiceV2Add, TheUnitLockSpansTheCheckAndTheLines) {
  FakeHost fake;
  ServiceHost(&fake, "100000 100000\n", "46\n");
  // With a quota cap in place, share mode has to remove, set, reload and mark again, which gives
  // the lock something to span. The old mark already lists 100% and 46, so the only mark line that
  // runs is the last one.
  fake.world[kMark] = kQuotaAndWeight;
  fake.world[kControl + "/50-CPUQuota.conf"] = "";
  fake.lines_take_effect = true;
  PassedOver passed_over;
  ASSERT_EQ(TextOf(Ops(&fake, 1, kShare).AddHierarchy(FakeHost::Members({812}), &passed_over)), "");
  // A mark read before the lock is taken could be changed by another run before the lines are
  // built on it.
  EXPECT_LT(At(&fake, kUnitLock), At(&fake, "read " + kMark));
  // The search for others' CPU properties has to come before the first removal, or a refusal could
  // leave the unit half changed.
  EXPECT_LT(At(&fake, "stat " + kControl + "/50-CPUShares.conf"), At(&fake, "step sudo rm"));
  // The mark may lose the quota only after the reload has taken it out of force; otherwise a
  // failed reload would leave a quota that no mark lists.
  EXPECT_LT(At(&fake, "step " + kReload), At(&fake, "step " + MarkLine(kWeightOnly)));
  EXPECT_LT(At(&fake, "step " + MarkLine(kWeightOnly)), At(&fake, "unlock " + kUnitLock.substr(5)));
  EXPECT_LT(At(&fake, "step " + kReload), At(&fake, "unlock " + kUnitLock.substr(5)));
}

struct RefusalCase {
  const char* name;
  // A map gives the pids in ascending order, so with two of them the message names 812 first.
  std::map<PidType, std::string> cgroups;  // /proc/<pid>/cgroup by pid
  std::vector<std::string> folder;         // the unit's drop-ins
  // Control bytes and bytes that are not UTF-8 are expected as backslash escapes, while the two
  // bytes of a valid UTF-8 letter stay as they are. In a C++ literal a \x escape takes all hex
  // digits that follow it, so the character after one must not be a hex digit; here "]", "[" and
  // "-" end them.
  std::string message;
};

TEST(ServiceV2Add, RefusalsRunNoLine) {
  const std::string nothing = "; nothing was changed";
  // A path has to end in a named slice and one .service folder: a service at the root, a bare
  // ".slice" and a folder below the service all fail. The session scope also gets a command with
  // this run's values, 200% and 92 for 2 CPUs. The characters of the name are checked before its
  // kind, so "a b.scope" is refused for its space and gets no command to copy into a shell.
  const RefusalCase cases[] = {
      {"a session scope",
       {{812, "0::/user.slice/user-1000.slice/session-3.scope\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service "
       "(0::/user.slice/user-1000.slice/session-3.scope); for the unit it is in, the same cap "
       "is: systemctl set-property --runtime session-3.scope CPUQuota=200% CPUWeight=92" +
           nothing},
      {"the root group",
       {{812, "0::/\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::/)" + nothing},
      {"a scope without a slice",
       {{812, "0::/init.scope\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::/init.scope)" + nothing},
      {"a service without a slice",
       {{812, "0::/app.service\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::/app.service)" + nothing},
      {"a bare \".slice\" folder",
       {{812, "0::/.slice/app.service\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::/.slice/app.service)" + nothing},
      {"no unified line",
       {{812, "4:cpu:/\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::)" + nothing},
      {"below the service",
       {{812, "0::/system.slice/app.service/worker\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service "
       "(0::/system.slice/app.service/worker)" +
           nothing},
      // Any process may be moved into a cgroup whose name holds a terminal's
      // escape sequences: the path is shown escaped, ordinary text as it is.
      {"escapes below the service",
       {{812, "0::/system.slice/app.service/\x1b]0;owned\x07\x1b[2J\n"}},
       {},
       R"(cgroup v2 host: pid 812 is not in one system service )"
       R"((0::/system.slice/app.service/\x1b]0;owned\a\x1b[2J))" +
           nothing},
      {"DEL, a byte that is not UTF-8 and UTF-8 below the service",
       {{812, "0::/system.slice/app.service/w\x7f\xff-caf\xc3\xa9\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service "
       "(0::/system.slice/app.service/w\\x7f\\xff-caf\xc3\xa9)" +
           nothing},
      {"escapes in the second service",
       {{812, kService}, {815, "0::/system.slice/\x1b[31mred.service\n"}},
       {},
       "cgroup v2 host: pid 812 is in 0::/system.slice/app.service but pid 815 in "
       "0::/system.slice/\\x1b[31mred.service, not in one system service" +
           nothing},
      {"two units",
       {{812, kService}, {815, "0::/system.slice/other.service\n"}},
       {},
       "cgroup v2 host: pid 812 is in 0::/system.slice/app.service but pid 815 in "
       "0::/system.slice/other.service, not in one system service" +
           nothing},
      {"an unsafe unit name",
       {{812, "0::/system.slice/a'b$(x).service\n"}},
       {},
       "cgroup v2 host: the unit name \"a'b$(x).service\" holds more than letters, digits and "
       "_ . @ : -" +
           nothing},
      {"a unit name with an empty part between dots",
       {{812, "0::/system.slice/a..b.service\n"}},
       {},
       "cgroup v2 host: the unit name \"a..b.service\" has an empty part between its dots" +
           nothing},
      {"a prefix folder",
       {{812, "0::/system.slice/systemd-.service\n"}},
       {},
       "cgroup v2 host: the unit name \"systemd-.service\" begins or ends with \"-\" or \"@\" "
       "before \".service\", so its drop-in folder would cap other services too" +
           nothing},
      {"a template's folder",
       {{812, "0::/system.slice/getty@.service\n"}},
       {},
       "cgroup v2 host: the unit name \"getty@.service\" begins or ends with \"-\" or \"@\" "
       "before \".service\", so its drop-in folder would cap other services too" +
           nothing},
      {"every service's folder",
       {{812, "0::/system.slice/-.service\n"}},
       {},
       "cgroup v2 host: the unit name \"-.service\" begins or ends with \"-\" or \"@\" "
       "before \".service\", so its drop-in folder would cap other services too" +
           nothing},
      {"an unsafe name that is no service",
       {{812, "0::/system.slice/a b.scope\n"}},
       {},
       "cgroup v2 host: the unit name \"a b.scope\" holds more than letters, digits and "
       "_ . @ : -" +
           nothing},
      {"another port's drop-in",
       {{812, kService}},
       {"orvane-9090.conf"},
       "cgroup v2 host: app.service is capped for another port already "
       "(/run/systemd/system/app.service.d/orvane-9090.conf); delete that port first" +
           nothing},
      {"a cgroup file that cannot be read",
       {{812, ""}},
       {},
       "cgroup v2 host: open /proc/812/cgroup: no such file or directory" + nothing},
  };
  for (const RefusalCase& c : cases) {
    FakeHost fake;
    fake.Unified();
    std::vector<PidType> pids;
    for (const auto& [pid, text] : c.cgroups) {
      // With the empty text the fake has no cgroup file to open for this pid, which gives the last
      // case its error.
      fake.AddProcess(pid, 1, {}, text);
      pids.push_back(pid);
    }
    for (const std::string& name : c.folder)
      fake.world["/run/systemd/system/app.service.d/" + name] = std::string();
    PassedOver passed_over;
    const errors::Status status =
        Ops(&fake, 2, kQuota).AddHierarchy(FakeHost::Members(pids), &passed_over);
    EXPECT_EQ(TextOf(status), c.message) << c.name;
    EXPECT_TRUE(fake.lines.empty()) << c.name;
  }
}

struct DeleteCase {
  const char* name;
  std::vector<std::string> units;     // the folders in /run/systemd/system
  std::vector<std::string> drop_ins;  // the folders that hold port 8080's drop-in
  // The second file keeps the folder from becoming empty, so no rmdir is expected for it.
  std::vector<std::string> others;    // the folders that hold another file as well
  // Part of a line, as in AddCase. "rm -- /run/systemd/system/other" fails the removal in the
  // second folder alone and lets the first pass.
  std::string fail_on;
  Lines lines;
  std::string error;
};

// Delete is given no members: it finds the units by looking through systemd's folders for this
// port's file, so it also works once the service's processes have gone.
TEST(ServiceV2Delete, Table) {
  const std::string rm = "sudo bash -c 'rm -- " + kDropIn + "'";
  const std::string rm_other =
      "sudo bash -c 'rm -- /run/systemd/system/other.service.d/orvane-8080.conf'";
  const std::string rmdir = "sudo rmdir " + kFolder;
  const std::string rmdir_other = "sudo rmdir /run/systemd/system/other.service.d";
  const std::string fails = "exit status 1";
  // A reload is due as soon as one drop-in has gone. It still runs after a failed rmdir or a
  // failed second removal, though the run returns the failure, but not when the first removal
  // fails and nothing has changed. Each folder is finished before the next: the drop-in and rmdir
  // of app.service come before the drop-in of other.service.
  const DeleteCase cases[] = {
      {"no drop-in anywhere", {"app.service.d", "other.service.d"}, {}, {}, "", {}, ""},
      {"the drop-in and then its empty folder",
       {"app.service.d", "other.service.d"},
       {"app.service.d"},
       {},
       "",
       {rm, rmdir, kReload},
       ""},
      {"a folder that holds another drop-in stays",
       {"app.service.d"},
       {"app.service.d"},
       {"app.service.d"},
       "",
       {rm, kReload},
       ""},
      {"one reload for every drop-in removed",
       {"app.service.d", "other.service.d"},
       {"app.service.d", "other.service.d"},
       {},
       "",
       {rm, rmdir, rm_other, rmdir_other, kReload},
       ""},
      {"folders of no one service are never looked into",
       {"systemd-.service.d", "getty@.service.d", "ssh.socket.d", "anything.at.all.d"},
       {"systemd-.service.d", "getty@.service.d", "ssh.socket.d", "anything.at.all.d"},
       {},
       "",
       {},
       ""},
      {"a folder with an unsafe name is never looked into",
       {"a'b.service.d"},
       {"a'b.service.d"},
       {},
       "",
       {},
       ""},
      {"failed removal", {"app.service.d"}, {"app.service.d"}, {}, "rm --", {rm}, fails},
      // The drop-in is gone, so the reload still runs: its cap must not stay.
      {"failed rmdir",
       {"app.service.d"},
       {"app.service.d"},
       {},
       "rmdir",
       {rm, rmdir, kReload},
       fails},
      {"a failure after one removal still reloads",
       {"app.service.d", "other.service.d"},
       {"app.service.d", "other.service.d"},
       {},
       "rm -- /run/systemd/system/other",
       {rm, rmdir, rm_other, kReload},
       fails},
      {"failed reload",
       {"app.service.d"},
       {"app.service.d"},
       {},
       "reload",
       {rm, rmdir, kReload},
       fails},
  };
  for (const DeleteCase& c : cases) {
    FakeHost fake;
    fake.Unified();
    // The folder gets an entry of its own beside its files, so that it exists even where it holds
    // nothing, as in the first case.
    for (const std::string& unit : c.units)
      fake.world["/run/systemd/system/" + unit] = FakeHost::Directory{};
    for (const std::string& unit : c.drop_ins)
      fake.world["/run/systemd/system/" + unit + "/orvane-8080.conf"] = "";
    for (const std::string& unit : c.others)
      fake.world["/run/systemd/system/" + unit + "/override.conf"] = "";
    fake.fail_on = c.fail_on;
    fake.lines_take_effect = true;
    // The largest -cpu_nums: nothing about the quota is judged here.
    PassedOver passed_over;
    EXPECT_EQ(TextOf(Ops(&fake, caps::kMaxCPUNums, kQuota).RemoveHierarchy({}, &passed_over)),
              c.error)
        << c.name;
    EXPECT_EQ(fake.lines, c.lines) << c.name;
  }
}

struct MarkDeleteCase {
  // More than a label: the setup below gives the mark of app.service to uid 1001 when the name
  // contains "not root's", so renaming that case changes what it tests.
  const char* name;
  std::map<std::string, std::string> marks;  // text by name in the mark folder
  // Paths such as app.service.d/50-CPUQuota.conf; the folder before the slash is added along with
  // the file.
  std::vector<std::string> files;            // under /run/systemd/system.control
  std::string fail_on;
  Lines lines;
  std::string error;
  std::vector<std::string> left;  // the marks still there after the run
  // The default lets a case leave this out and expect no line. Names that belong to no service,
  // such as app.socket, are skipped without one; a service's mark that is refused is reported.
  PassedOver passed_over = {};    // the lines of the marks passed over
};

TEST(ServiceV2Delete, MarkedUnits) {
  const std::string control = "/run/systemd/system.control/";
  const std::string rm = "sudo rm -- " + control;
  const std::string fails = "exit status 1";
  const std::string other_weight = "other.service.d/50-CPUWeight.conf";
  // Each unit loses its files and then its empty folder, one reload serves all units, and the
  // marks go last. Until the reload the values are still in force, and a mark is what lets the
  // next delete try again: with the files gone already, a mark alone still leads to a reload. When
  // the second unit's rm fails, both marks stay, although the first unit's files are gone and the
  // reload has run.
  const MarkDeleteCase cases[] = {
      {"this port's properties, their empty folder, one reload",
       {{"app.service", kQuotaAndWeight}},
       {"app.service.d/50-CPUQuota.conf", "app.service.d/50-CPUWeight.conf"},
       "",
       {rm + "app.service.d/50-CPUQuota.conf", rm + "app.service.d/50-CPUWeight.conf",
        "sudo rmdir " + kControl, kReload, kUnmark},
       "",
       {}},
      {"a folder with others' properties stays, and so do they",
       {{"app.service", kWeightOnly}},
       {"app.service.d/50-CPUWeight.conf", "app.service.d/50-MemoryMax.conf",
        "app.service.d/50-CPUQuota.conf"},
       "",
       {rm + "app.service.d/50-CPUWeight.conf", kReload, kUnmark},
       "",
       {}},
      {"another port's mark is left alone",
       {{"app.service", "port=9090\nCPUWeight=46\n"}},
       {"app.service.d/50-CPUWeight.conf"},
       "",
       {},
       "",
       {"app.service"}},
      {"two units, one reload",
       {{"app.service", kWeightOnly}, {"other.service", kWeightOnly}},
       {"app.service.d/50-CPUWeight.conf", other_weight},
       "",
       {rm + "app.service.d/50-CPUWeight.conf", "sudo rmdir " + kControl, rm + other_weight,
        "sudo rmdir " + control + "other.service.d", kReload, kUnmark,
        "sudo rm -- /run/cgroup2orvane/other.service"},
       "",
       {}},
      // A reload failed after the files went: the units' own values are not
      // back until one runs.
      {"a mark whose files are gone still reloads",
       {{"app.service", kQuotaAndWeight}},
       {},
       "",
       {kReload, kUnmark},
       "",
       {}},
      {"a failed rm keeps the mark, with nothing to reload",
       {{"app.service", kQuotaAndWeight}},
       {"app.service.d/50-CPUQuota.conf", "app.service.d/50-CPUWeight.conf"},
       "rm --",
       {rm + "app.service.d/50-CPUQuota.conf"},
       fails,
       {"app.service"}},
      {"a failure after one removal still reloads, and keeps the marks",
       {{"app.service", kWeightOnly}, {"other.service", kWeightOnly}},
       {"app.service.d/50-CPUWeight.conf", other_weight},
       "rm -- /run/systemd/system.control/other",
       {rm + "app.service.d/50-CPUWeight.conf", "sudo rmdir " + kControl, rm + other_weight,
        kReload},
       fails,
       {"app.service", "other.service"}},
      {"a failed reload keeps the mark",
       {{"app.service", kWeightOnly}},
       {"app.service.d/50-CPUWeight.conf"},
       "reload",
       {rm + "app.service.d/50-CPUWeight.conf", "sudo rmdir " + kControl, kReload},
       fails,
       {"app.service"}},
      {"names that mark no service are passed over",
       {{"app.socket", kWeightOnly}, {".app.service.new", kWeightOnly}, {"-.service", kWeightOnly}},
       {"app.service.d/50-CPUWeight.conf"},
       "",
       {},
       "",
       {"app.socket", ".app.service.new", "-.service"}},
      {"a mark that is not root's is passed over",
       {{"app.service", kWeightOnly}, {"other.service", kWeightOnly}},
       {"app.service.d/50-CPUWeight.conf", other_weight},
       "",
       {rm + other_weight, "sudo rmdir " + control + "other.service.d", kReload,
        "sudo rm -- /run/cgroup2orvane/other.service"},
       "",
       {"app.service"},
       {"mark " + kMark +
        ": the file belongs to uid 1001, not to root; as root, remove it: rm -- " + kMark}},
      {"a mark the tool did not write is passed over",
       {{"app.service", "port=8080\nCPUWeight=46\nExecStart=/bin/sh\n"}},
       {"app.service.d/50-ExecStart.conf"},
       "",
       {},
       "",
       {"app.service"},
       {"the mark " + kMark +
        " is not one the tool wrote; as root, remove it once the cap it names is known"}},
  };
  for (const MarkDeleteCase& c : cases) {
    FakeHost fake;
    fake.Unified();
    for (const auto& [name, text] : c.marks)
      fake.world["/run/cgroup2orvane/" + name] = text;
    for (const std::string& file : c.files) {
      fake.world[control + file] = "";
      // The part before the slash becomes the folder's own entry: app.service.d for
      // app.service.d/50-CPUQuota.conf. A second file in the same folder sets the same entry
      // again, which changes nothing.
      fake.world[control + file.substr(0, file.find('/'))] = FakeHost::Directory{};
    }
    // Written by an account of the group under an earlier release.
    if (std::string(c.name).find("not root's") != std::string::npos) fake.owners[kMark] = 1001;
    fake.fail_on = c.fail_on;
    fake.lines_take_effect = true;
    PassedOver passed_over;
    EXPECT_EQ(TextOf(Ops(&fake, 1, kQuota).RemoveHierarchy({}, &passed_over)), c.error) << c.name;
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    // Marks passed over are reported apart from the status: such a mark neither fails the run nor
    // stops the removal of another unit's cap.
    EXPECT_EQ(passed_over, c.passed_over) << c.name;
    std::vector<std::string> left;
    for (const auto& [name, text] : c.marks)
      if (fake.world.contains("/run/cgroup2orvane/" + name)) left.push_back(name);
    // `left` follows the order of the map, in which "-.service" comes before ".app.service.new"
    // and "app.socket", while the case lists them the other way round. Both are sorted so that
    // only the names count; the case is const, so its list is copied first.
    std::ranges::sort(left);
    std::vector<std::string> want = c.left;
    std::ranges::sort(want);
    EXPECT_EQ(left, want) << c.name;
  }
}

// A host that an earlier release left capped: the new "delete" removes the
// drop-in and the properties alike, with one reload.
TEST(ServiceV2Delete, AnEarlierReleasesDropInBesideAMark) {
  FakeHost fake;
  fake.Unified();
  fake.world[kFolder] = FakeHost::Directory{};
  fake.world[kDropIn] = "";
  fake.world[kMark] = kWeightOnly;
  fake.world[kControl + "/50-CPUWeight.conf"] = "";
  fake.world[kControl] = FakeHost::Directory{};
  fake.lines_take_effect = true;
  PassedOver passed_over;
  EXPECT_EQ(TextOf(Ops(&fake, 1, kQuota).RemoveHierarchy({}, &passed_over)), "");
  // The marked properties go first and the drop-in second, each followed by its emptied folder.
  // The mark falls only after the reload that covers both.
  EXPECT_EQ(fake.lines, (Lines{"sudo rm -- " + kControl + "/50-CPUWeight.conf",
                               "sudo rmdir " + kControl, "sudo bash -c 'rm -- " + kDropIn + "'",
                               "sudo rmdir " + kFolder, kReload, kUnmark}));
  EXPECT_FALSE(fake.world.contains(kMark));
}

TEST(ServiceV2Delete, AMarkThatCannotBeRemovedFailsTheRun) {
  FakeHost fake;
  fake.Unified();
  // A mark without property files leaves nothing to rm, yet the reload still runs, because the one
  // of an earlier delete may have failed.
  fake.world[kMark] = kWeightOnly;
  // The whole unmark line is given, so the reload passes and only this removal fails. The mark
  // then stays and another delete can finish the work.
  fake.fail_on = kUnmark;
  PassedOver passed_over;
  EXPECT_EQ(TextOf(Ops(&fake, 1, kQuota).RemoveHierarchy({}, &passed_over)), "exit status 1");
  EXPECT_EQ(fake.lines, (Lines{kReload, kUnmark}));
  EXPECT_TRUE(fake.world.contains(kMark));
}

TEST(ServiceV2Delete, ThePropertiesGoUnderTheServicesLock) {
  FakeHost fake;
  fake.Unified();
  fake.world[kMark] = kWeightOnly;
  fake.world[kControl + "/50-CPUWeight.conf"] = "";
  fake.lines_take_effect = true;
  PassedOver passed_over;
  ASSERT_EQ(TextOf(Ops(&fake, 1, kQuota).RemoveHierarchy({}, &passed_over)), "");
  // The lock is taken before the property's file goes and let go after it. The reload and the
  // unmark line are held only to their own order here, not to the lock.
  EXPECT_LT(At(&fake, kUnitLock), At(&fake, "step sudo rm -- " + kControl));
  EXPECT_LT(At(&fake, "step sudo rm -- " + kControl), At(&fake, "unlock " + kUnitLock.substr(5)));
  EXPECT_LT(At(&fake, "step " + kReload), At(&fake, "step " + kUnmark));
}

// An earlier drop-in has no mark, so its unit is known from the folder's name. Its removal has to
// take the same lock as one that goes by a mark, or it could run into an add for the same unit.
TEST(ServiceV2Delete, TheDropInGoesUnderTheServicesLock) {
  FakeHost fake;
  fake.Unified();
  fake.world[kFolder] = FakeHost::Directory{};
  fake.world[kDropIn] = "";
  fake.lines_take_effect = true;
  PassedOver passed_over;
  ASSERT_EQ(TextOf(Ops(&fake, 1, kQuota).RemoveHierarchy({}, &passed_over)), "");
  EXPECT_LT(At(&fake, kUnitLock), At(&fake, "step sudo bash -c 'rm -- " + kDropIn + "'"));
  // rmdir belongs under the lock too: a file put into the folder between the two steps would make
  // it fail.
  EXPECT_LT(At(&fake, "step sudo rmdir"), At(&fake, "unlock " + kUnitLock.substr(5)));
}

// Beside this port's mark, in a real mark folder, what an account of the
// group can plant at a mark's name: "delete" passes each over at once, with
// its line, and still releases the port's own cap.
TEST(ServiceV2Delete, PlantedMarksArePassedOverWithTheirLines) {
  // Giving a file to another account needs root, and so does a folder that counts as root's. For
  // other users the test is skipped and not failed.
  if (geteuid() != 0) GTEST_SKIP() << "the mark folder must be root's: run as root";
  testing_support::TempDir dir;
  const std::string folder = dir.path() + "/marks";
  // The mode lets only the owner write to the folder, so it is the files in it that are judged
  // here.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string mark = dir.Write("marks/app.service", kWeightOnly);
  // The same mark, of another account's.
  ASSERT_EQ(chown(dir.Write("marks/e.service", kWeightOnly).c_str(), 65534, 0), 0);
  // Opening a FIFO for reading normally blocks until someone opens it for writing, which nobody
  // does here, so a plain open would hang the test.
  ASSERT_EQ(mkfifo((folder + "/a.service").c_str(), 0644), 0);
  const int sparse = open((folder + "/b.service").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(sparse, 0);
  // 64LL << 30 is 64 GiB, or 68719476736 bytes. The file is one hole and takes hardly any disk
  // space, but a reader without a limit would have to go through all of it. The LL matters, as a
  // 32-bit int cannot hold the result.
  ASSERT_EQ(ftruncate(sparse, 64LL << 30), 0);
  close(sparse);
  // /dev/zero has no end, so reading through this link up to the end would never finish.
  ASSERT_EQ(symlink("/dev/zero", (folder + "/c.service").c_str()), 0);
  // This link leads to the valid mark of app.service, so a link is passed over for being one,
  // whatever it leads to.
  ASSERT_EQ(symlink(mark.c_str(), (folder + "/d.service").c_str()), 0);
  FakeHost fake;
  fake.Unified();
  fake.world[kControl + "/50-CPUWeight.conf"] = "";
  fake.world[kControl] = FakeHost::Directory{};
  fake.lines_take_effect = true;
  cgroup::Host host = fake.Host();
  // Only the marks come from the real disk, through the real ReadMark; the property files and the
  // lines stay with the fake.
  host.mark_folder = folder;
  host.read_mark = host::ReadMark;
  // Lists the mark folder from the disk and other folders from the fake, whose own function is
  // kept in `in_world` before it is replaced.
  host.list_dir = [folder, in_world = host.list_dir](const std::string& path) {
    return path == folder ? syserr::ListDirectory(path) : in_world(path);
  };
  ServiceV2CPUOps ops(host, kPort, InitCGroupsCPUOps(1, kQuota, 2).value());
  PassedOver passed_over;
  EXPECT_EQ(TextOf(ops.RemoveHierarchy({}, &passed_over)), "");
  PassedOver lines;
  // The files a to e are reported in the order of their names, each with its own fault.
  // app.service is not among them: its mark is taken, and it shows up only in the lines below.
  for (const auto& [name, fault] :
       {std::pair<std::string, std::string>{"a", "is not a regular file"},
        {"b", "holds more than 4096 bytes"},
        {"c", "is a symbolic link"},
        {"d", "is a symbolic link"},
        {"e", "belongs to uid 65534, not to root"}}) {
    const std::string path = folder + "/" + name + ".service";
    lines.push_back("mark " + path + ": the file " + fault + "; as root, remove it: rm -- " + path);
  }
  EXPECT_EQ(passed_over, lines);
  // The unmark line still names the mark in /run/cgroup2orvane: host.mark_folder decides where
  // marks are read, not what this line says.
  EXPECT_EQ(fake.lines, (Lines{"sudo rm -- " + kControl + "/50-CPUWeight.conf",
                               "sudo rmdir " + kControl, kReload, kUnmark}));
}

TEST(ServiceV2Delete, NoSystemdFolderIsNothingToDo) {
  FakeHost fake;
  fake.Unified();
  // Without the folder there can be no drop-ins of earlier releases, so a listing that finds
  // nothing there must not become an error.
  fake.world.erase("/run/systemd/system");
  PassedOver passed_over;
  EXPECT_EQ(TextOf(Ops(&fake, 1, kQuota).RemoveHierarchy({}, &passed_over)), "");
  EXPECT_TRUE(fake.lines.empty());
}

// A period of the run's own is one more property, in the mark and in the
// one set-property line, checked in cpu.max, and removed with the others.
TEST(ServiceV2Add, APeriodIsAPropertyOfItsOwn) {
  // CPUQuota is a percentage of the period, so it stays at 100% for one CPU while cpu.max becomes
  // "50000 50000". In the mark the period stands between quota and weight and is written in us.
  const std::string mark = "port=8080\nCPUQuota=100%\nCPUQuotaPeriodSec=50000us\nCPUWeight=46\n";
  FakeHost fake;
  ServiceHost(&fake, "50000 50000", "46");
  fake.lines_take_effect = true;
  // The last two arguments are the period in microseconds and the CPUs of burst, here none.
  ServiceV2CPUOps ops(fake.Host(), kPort, InitCGroupsCPUOps(1, kQuota, 2, 50000, 0).value());
  PassedOver passed_over;
  EXPECT_EQ(TextOf(ops.AddHierarchy(FakeHost::Members({812}), &passed_over)), "");
  EXPECT_EQ(
      fake.lines,
      (Lines{MarkLine(mark), SetProperty("CPUQuota=100% CPUQuotaPeriodSec=50000us CPUWeight=46")}));
  EXPECT_EQ(std::get<std::string>(fake.world.at(kMark)), mark);
  // The same controller now deletes. Its files and its mark are still in the fake's world, and the
  // files go in the order in which the mark lists their properties.
  fake.lines.clear();
  EXPECT_EQ(TextOf(ops.RemoveHierarchy({}, &passed_over)), "");
  EXPECT_EQ(fake.lines, (Lines{"sudo rm -- " + kControl + "/50-CPUQuota.conf",
                               "sudo rm -- " + kControl + "/50-CPUQuotaPeriodSec.conf",
                               "sudo rm -- " + kControl + "/50-CPUWeight.conf",
                               "sudo rmdir " + kControl, kReload, kUnmark}));
}

// set-property of a systemd before 242 takes no period: a period is refused
// there before any line, and only a period of the run's own asks systemd's
// version. A version that cannot be learned is left to set-property.
TEST(ServiceV2Add, APeriodNeedsASystemdThatTakesIt) {
  struct Case {
    std::optional<int64_t> version;
    int64_t period;
    bool refused;
  };
  // 241 and 242 lie on either side of the limit. The last case has the older systemd with the
  // usual period, which adds no CPUQuotaPeriodSec= and so is taken.
  const Case cases[] = {
      {241, 50000, true},
      {242, 50000, false},
      {std::nullopt, 50000, false},
      {241, caps::kPeriodUs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version.value_or(0)) + " " + std::to_string(c.period));
    FakeHost fake;
    // cpu.max has to match the period, or the check after set-property would fail the cases that
    // are taken.
    ServiceHost(&fake, c.period == caps::kPeriodUs ? "100000 100000" : "50000 50000", "46");
    fake.lines_take_effect = true;
    fake.systemd_version = c.version;
    ServiceV2CPUOps ops(fake.Host(), kPort, InitCGroupsCPUOps(1, kQuota, 2, c.period, 0).value());
    PassedOver passed_over;
    EXPECT_EQ(TextOf(ops.AddHierarchy(FakeHost::Members({812}), &passed_over)),
              c.refused ? "cgroup v2 host: -cpu_period needs systemd 242 or later, whose "
                          "set-property takes CPUQuotaPeriodSec=; this host runs systemd 241; "
                          "nothing was changed"
                        : "");
    EXPECT_EQ(fake.lines.empty(), c.refused);
    // The version is asked for once when the period is the run's own and not at all otherwise, so
    // a plain cap does not depend on the answer.
    EXPECT_EQ(std::ranges::count(fake.Events(), std::string("systemd version")),
              c.period == caps::kPeriodUs ? 0 : 1);
  }
}

// The burst is written straight into this file, while quota and weight go through systemd. A
// restart of the service makes its cgroup anew and so loses the burst, though the mark still lists
// it.
const std::string kBurstFile = kCgroupDir + "/cpu.max.burst";
// A line of /proc/self/mountinfo: the root "/" of the file system is mounted at /sys/fs/cgroup,
// and its type after the "-" is cgroup2. Delete has no member whose cgroup it could read, so it
// needs this mount to find the service's folder.
const std::string kMounts = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";

// The redirection is inside the quoted command because the shell that opens the file has to run as
// root. With sudo before a bare echo, the caller's own shell would open it.
std::string BurstLine(const std::string& burst) {
  return "sudo bash -c 'echo \"" + burst + "\" > \"" + kBurstFile + "\"'";
}

struct BurstCase {
  const char* name;
  int64_t cpus;
  // The burst in CPUs: with the usual period 1 comes to 100000 us, and 0 asks for none.
  int64_t burst_cpus;
  std::string prior;  // the unit's mark before the run; none when empty
  // "0\n" is a burst file that holds no burst, while empty means there is no such file; a burst of
  // 100000 is written in either case.
  std::string held;   // cpu.max.burst before the run; none when empty
  std::string fail_on;
  Lines lines;
  std::string error;
  // After a failed burst line this holds the quota and weight that were set. After a failed
  // set-property on a unit without a cap there is no mark at all.
  std::string mark;  // the unit's mark after the run; none when empty
};

// systemd has no property for a burst: the tool writes it into the
// service's cgroup, in an order the kernel takes (never above the quota),
// only where the cgroup holds another, and lists it in the mark.
TEST(ServiceV2Add, TheBurstGoesIntoTheServicesCgroup) {
  const std::string quota100 = SetProperty("CPUQuota=100% CPUWeight=46");
  // burst_us stands last, after the properties, and is listed only for a burst above 0.
  const std::string with_burst = kQuotaAndWeight + "burst_us=100000\n";
  const std::string two_cpus = "port=8080\nCPUQuota=200%\nCPUWeight=92\nburst_us=200000\n";
  // The direction decides the order. Rising from 0 to 100000, the burst needs the quota of 100000
  // first. Falling from 200000 to 100000, it goes before the quota, which could not be set below
  // it. When no burst is asked for, only one that the mark lists is set to 0: 50000 without a mark
  // is someone else's and stays. A burst already at the value asked needs no line.
  const BurstCase cases[] = {
      {.name = "a burst rises after the quota",
       .cpus = 1,
       .burst_cpus = 1,
       .prior = "",
       .held = "0\n",
       .fail_on = "",
       .lines = {MarkLine(with_burst), quota100, BurstLine("100000")},
       .error = "",
       .mark = with_burst},
      {.name = "a cgroup without a burst file yet holds none",
       .cpus = 1,
       .burst_cpus = 1,
       .prior = "",
       .held = "",
       .fail_on = "",
       .lines = {MarkLine(with_burst), quota100, BurstLine("100000")},
       .error = "",
       .mark = with_burst},
      {.name = "a burst above the new quota falls before it",
       .cpus = 1,
       .burst_cpus = 1,
       .prior = two_cpus,
       .held = "200000\n",
       .fail_on = "",
       .lines = {MarkLine(with_burst), BurstLine("100000"), quota100},
       .error = "",
       .mark = with_burst},
      {.name = "the burst the cgroup holds already: no line",
       .cpus = 1,
       .burst_cpus = 1,
       .prior = with_burst,
       .held = "100000\n",
       .fail_on = "",
       .lines = {quota100},
       .error = "",
       .mark = with_burst},
      {.name = "a restart dropped it: written again",
       .cpus = 1,
       .burst_cpus = 1,
       .prior = with_burst,
       .held = "0\n",
       .fail_on = "",
       .lines = {quota100, BurstLine("100000")},
       .error = "",
       .mark = with_burst},
      {.name = "no burst now: the tool's falls to 0, then the mark says so",
       .cpus = 1,
       .burst_cpus = 0,
       .prior = with_burst,
       .held = "100000\n",
       .fail_on = "",
       .lines = {BurstLine("0"), quota100, MarkLine(kQuotaAndWeight)},
       .error = "",
       .mark = kQuotaAndWeight},
      {.name = "someone else's burst, and none asked: it stays",
       .cpus = 1,
       .burst_cpus = 0,
       .prior = "",
       .held = "50000\n",
       .fail_on = "",
       .lines = {MarkLine(kQuotaAndWeight), quota100},
       .error = "",
       .mark = kQuotaAndWeight},
      {.name = "a failed burst line leaves the mark without it",
       .cpus = 1,
       .burst_cpus = 1,
       .prior = kQuotaAndWeight,
       .held = "0\n",
       .fail_on = "cpu.max.burst",
       .lines = {MarkLine(with_burst), quota100, BurstLine("100000"), MarkLine(kQuotaAndWeight)},
       .error = "exit status 1",
       .mark = kQuotaAndWeight},
      {.name = "a failed set-property: no burst, and no mark of a cap never set",
       .cpus = 1,
       .burst_cpus = 1,
       .prior = "",
       .held = "0\n",
       .fail_on = "set-property",
       .lines = {MarkLine(with_burst), quota100, kUnmark},
       .error = "exit status 1",
       .mark = ""},
  };
  for (const BurstCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost fake;
    ServiceHost(&fake, c.cpus == 1 ? "100000 100000\n" : "200000 100000\n",
                c.cpus == 1 ? "46\n" : "92\n");
    // A kernel new enough for a burst: its release is compared with 5.14 before any line runs.
    fake.world["/proc/sys/kernel/osrelease"] = "6.1.0-28-amd64\n";
    if (!c.held.empty()) fake.world[kBurstFile] = c.held;
    // The mark is set without its property files. All cases are in quota mode and lift no
    // property, so no file has to be there for an rm.
    if (!c.prior.empty()) fake.world[kMark] = c.prior;
    fake.lines_take_effect = true;
    fake.fail_on = c.fail_on;
    fake.logical_cpus = 2;
    ServiceV2CPUOps ops(
        fake.Host(), kPort,
        InitCGroupsCPUOps(c.cpus, kQuota, 2, caps::kPeriodUs, c.burst_cpus).value());
    PassedOver passed_over;
    EXPECT_EQ(TextOf(ops.AddHierarchy(FakeHost::Members({812}), &passed_over)), c.error);
    EXPECT_EQ(fake.lines, c.lines);
    // at() would throw for a mark that is not there, so the case without one is checked on its
    // own.
    if (c.mark.empty()) {
      EXPECT_FALSE(fake.world.contains(kMark));
    } else {
      EXPECT_EQ(std::get<std::string>(fake.world.at(kMark)), c.mark);
    }
  }
}

// Refused before any line: a kernel without a burst, and a service whose
// cgroup folder systemd named otherwise, which the burst line cannot name.
TEST(ServiceV2Add, ABurstThatCannotBeWrittenIsRefused) {
  FakeHost old_kernel;
  ServiceHost(&old_kernel, "100000 100000", "46");
  old_kernel.world["/proc/sys/kernel/osrelease"] = "5.10.0-33-amd64\n";
  // The last argument asks for a burst of one CPU. The kernel's release matters only then: the
  // tests without a burst set none.
  ServiceV2CPUOps ops(old_kernel.Host(), kPort,
                      InitCGroupsCPUOps(1, kQuota, 2, caps::kPeriodUs, 1).value());
  PassedOver passed_over;
  EXPECT_EQ(TextOf(ops.AddHierarchy(FakeHost::Members({812}), &passed_over)),
            "cgroup v2 host: this kernel has no CPU burst (Linux 5.10.0-33-amd64 is older than "
            "5.14), so -cpu_burst cannot be taken; nothing was changed");
  EXPECT_TRUE(old_kernel.lines.empty());

  FakeHost escaped;
  escaped.Unified();
  // The folder _cpu.service belongs to the unit cpu.service. UnitNamesThatPass caps the same unit
  // without a burst, since set-property goes by the unit's name; the burst is written by path and
  // needs the folder's.
  escaped.AddProcess(812, 1, {}, "0::/system.slice/_cpu.service\n");
  escaped.world["/proc/sys/kernel/osrelease"] = "6.1.0-28-amd64\n";
  ServiceV2CPUOps refused(escaped.Host(), kPort,
                          InitCGroupsCPUOps(1, kQuota, 2, caps::kPeriodUs, 1).value());
  EXPECT_EQ(TextOf(refused.AddHierarchy(FakeHost::Members({812}), &passed_over)),
            "cgroup v2 host: -cpu_burst cannot be taken for cpu.service: its cgroup "
            "(0::/system.slice/_cpu.service) is not named after it; nothing was changed");
  EXPECT_TRUE(escaped.lines.empty());
}

// "delete" sets a burst of the mark back to 0 in the service's cgroup,
// found through systemd's hierarchy, before the properties go; a service
// that stopped took its burst with its cgroup.
TEST(ServiceV2Delete, TheMarksBurstFallsTo0First) {
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    FakeHost fake;
    fake.Unified();
    fake.world["/proc/self/mountinfo"] = kMounts;
    // The mark alone tells delete that there is a burst to clear; the controller below is made
    // without one.
    fake.world[kMark] = kQuotaAndWeight + "burst_us=100000\n";
    fake.world[kControl] = FakeHost::Directory{};
    fake.world[kControl + "/50-CPUQuota.conf"] = "";
    fake.world[kControl + "/50-CPUWeight.conf"] = "";
    // A stopped service has no cgroup and so no burst file. Delete then leaves the burst line out
    // and still removes the rest.
    if (running) fake.world[kBurstFile] = "100000\n";
    fake.lines_take_effect = true;
    ServiceV2CPUOps ops(fake.Host(), kPort, InitCGroupsCPUOps(1, kQuota, 2).value());
    PassedOver passed_over;
    EXPECT_EQ(TextOf(ops.RemoveHierarchy({}, &passed_over)), "");
    Lines lines = {"sudo rm -- " + kControl + "/50-CPUQuota.conf",
                   "sudo rm -- " + kControl + "/50-CPUWeight.conf", "sudo rmdir " + kControl,
                   kReload, kUnmark};
    if (running) lines.insert(lines.begin(), BurstLine("0"));
    EXPECT_EQ(fake.lines, lines);
    if (running) {
      // echo ends its output with a newline, hence "0\n" and not "0".
      EXPECT_EQ(std::get<std::string>(fake.world.at(kBurstFile)), "0\n");
    }
  }
}

// Another's period of the unit stops only a cap that sets one.
TEST(ServiceV2Add, AnotherPeriodStopsOnlyACapThatSetsOne) {
  // Both values are spelled as int64_t because a braced list in a range-based for needs one type
  // for all its elements.
  for (const int64_t period : {int64_t{100000}, int64_t{50000}}) {
    FakeHost fake;
    ServiceHost(&fake, period == 100000 ? "100000 100000" : "50000 50000", "46");
    // A persistent period, as set-property without --runtime would leave it. A cap with the usual
    // 100000 us sets no period of its own and so has nothing to take over.
    fake.world["/etc/systemd/system.control/app.service.d/50-CPUQuotaPeriodSec.conf"] = "";
    ServiceV2CPUOps ops(fake.Host(), kPort, InitCGroupsCPUOps(1, kQuota, 2, period, 0).value());
    PassedOver passed_over;
    const std::string error = TextOf(ops.AddHierarchy(FakeHost::Members({812}), &passed_over));
    // Only the presence of this wording is compared: a period of 50000 has to be refused with it,
    // and one of 100000 must not be.
    EXPECT_EQ(error.find("has a CPU property set at run time by someone else") != std::string::npos,
              period != 100000)
        << error;
  }
}

// The mark's text: what MarkText writes is read back whole, and nothing else
// is taken for a mark of the tool's.
TEST(ParseMark, TheTextMarkTextWritesAndNothingElse) {
  // An empty `mark` is a text that ParseMark has to refuse.
  struct Case {
    std::string text;
    std::optional<CapMark> mark;
  };
  // "port=" comes first and may be empty, but not "80a". Known CPU properties follow, each at most
  // once, with the quota before the period and the period before the weight, and then at most one
  // burst_us, above 0 and without a leading zero. The last line needs its newline too, so a mark
  // cut off after "CPUWeight=46" is refused. A period is taken in us and not as 50ms. A port with
  // no properties is still a mark.
  const Case cases[] = {
      {"port=8080\nCPUQuota=100%\nCPUWeight=46\n",
       CapMark{.port = kPort, .properties = {"CPUQuota=100%", "CPUWeight=46"}}},
      {"port=\nCPUShares=2\n",
       CapMark{.port = testing_support::PortOf(""), .properties = {"CPUShares=2"}}},
      {"port=1\nCPUQuota=100%\nCPUQuotaPeriodSec=50000us\nCPUWeight=46\n",
       CapMark{.port = testing_support::PortOf("1"),
               .properties = {"CPUQuota=100%", "CPUQuotaPeriodSec=50000us", "CPUWeight=46"}}},
      {"port=1\nCPUQuotaPeriodSec=50ms\n", std::nullopt},
      {"port=1\nCPUWeight=46\nCPUQuotaPeriodSec=50000us\n", std::nullopt},
      {"port=1\n", CapMark{.port = testing_support::PortOf("1"), .properties = {}}},
      {"port=8080\nCPUWeight=46\nburst_us=100000\n",
       CapMark{.port = kPort, .properties = {"CPUWeight=46"}, .burst_us = 100000}},
      {"port=8080\nburst_us=1\n", CapMark{.port = kPort, .properties = {}, .burst_us = 1}},
      {"port=8080\nCPUWeight=46\nburst_us=0\n", std::nullopt},
      {"port=8080\nCPUWeight=46\nburst_us=0100\n", std::nullopt},
      {"port=8080\nCPUWeight=46\nburst_us=-5\n", std::nullopt},
      {"port=8080\nCPUWeight=46\nburst_us=\n", std::nullopt},
      {"port=8080\nburst_us=5\nCPUWeight=46\n", std::nullopt},
      {"port=8080\nCPUWeight=46\nburst_us=5\nburst_us=5\n", std::nullopt},
      {"port=8080\nCPUWeight=46", std::nullopt},
      {"port=80a\nCPUWeight=46\n", std::nullopt},
      {"port=8080\nCPUWeight=46\nCPUQuota=100%\n", std::nullopt},
      {"port=8080\nCPUWeight=46\nCPUWeight=47\n", std::nullopt},
      {"port=8080\n\nCPUWeight=46\n", std::nullopt},
      {"port=8080\nMemoryMax=1G\n", std::nullopt},
      {"port=8080\nCPUWeight=4x\n", std::nullopt},
      {"port=8080\nCPUWeight=\n", std::nullopt},
      {"CPUWeight=46\nport=8080\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseMark(c.text), c.mark) << c.text;
    // Writing the parsed mark has to give back the same bytes, so a mark has a single spelling.
    // Refusing burst_us=0100 keeps that rule as well.
    if (c.mark) {
      EXPECT_EQ(MarkText(*c.mark), c.text);
    }
  }
}

}  // namespace
}  // namespace cgroup
