/*
 * Checks how the number of parallel encodes is chosen and how the kind of disk behind a path is
 * found. The parsers for df and diskutil are fed recorded text, so no command is run. The block
 * device lookup reads a small imitation of /sys and /dev built in a temporary folder. Throughout,
 * an empty optional means that no answer was found, which is kept apart from a definite one.
 */
#include <string>

#include <gtest/gtest.h>

#include "media/hardware.hpp"
#include "platform/disk_tools.hpp"
#include "platform/hardware.hpp"
#include "platform/macos/diskutil.hpp"
#include "support/fixtures.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(MediaHardware, ConcurrencyAndReason) {
  const std::string hdd = "HDD detected: sequential export to avoid disk thrashing.";
  const std::string unknown = "Disk type unknown: sequential export (safe default).";
  struct Case {
    std::uint32_t cores;
    DiskKind kind;
    std::uint32_t concurrency;
    std::string reason;
  };
  // On a solid state disk the expected count is half the cores, rounded down and held between 1
  // and 4: 1 core gives 1, 7 give 3, and both 10 and 64 give 4. Other disks stay at 1 however many
  // cores there are. The reason says "encode" for one and "encodes" for more.
  const Case cases[] = {
      {1, DiskKind::SolidState, 1, "SSD detected (1 logical cores): 1 parallel encode"},
      {2, DiskKind::SolidState, 1, "SSD detected (2 logical cores): 1 parallel encode"},
      {3, DiskKind::SolidState, 1, "SSD detected (3 logical cores): 1 parallel encode"},
      {4, DiskKind::SolidState, 2, "SSD detected (4 logical cores): 2 parallel encodes"},
      {5, DiskKind::SolidState, 2, "SSD detected (5 logical cores): 2 parallel encodes"},
      {6, DiskKind::SolidState, 3, "SSD detected (6 logical cores): 3 parallel encodes"},
      {7, DiskKind::SolidState, 3, "SSD detected (7 logical cores): 3 parallel encodes"},
      {8, DiskKind::SolidState, 4, "SSD detected (8 logical cores): 4 parallel encodes"},
      {10, DiskKind::SolidState, 4, "SSD detected (10 logical cores): 4 parallel encodes"},
      {64, DiskKind::SolidState, 4, "SSD detected (64 logical cores): 4 parallel encodes"},
      {1, DiskKind::Rotational, 1, hdd},
      {16, DiskKind::Rotational, 1, hdd},
      {1, DiskKind::Unknown, 1, unknown},
      {16, DiskKind::Unknown, 1, unknown},
  };
  for (const auto& c : cases) {
    HardwareProfile profile = profile_for(c.cores, c.kind);
    EXPECT_EQ(profile.cpu_logical_cores, c.cores);
    EXPECT_EQ(profile.disk_kind, c.kind);
    EXPECT_EQ(profile.recommended_concurrency, c.concurrency) << c.reason;
    EXPECT_EQ(profile.reason, c.reason);
  }
  // The JSON is compared as text, so key order and the spelling of the disk kind count as well as
  // the values.
  EXPECT_EQ(json::dump(profile_for(10, DiskKind::SolidState).to_json()),
            R"({"cpuLogicalCores":10,"diskKind":"solidState","recommendedConcurrency":4,)"
            R"("reason":"SSD detected (10 logical cores): 4 parallel encodes"})");
  EXPECT_EQ(disk_kind_name(DiskKind::Rotational), "rotational");
  EXPECT_EQ(disk_kind_name(DiskKind::Unknown), "unknown");
}

TEST(MediaHardware, DeviceFromDfOutput) {
  struct Case {
    std::string output;
    std::optional<std::string> device;
  };
  // The device is the first word of the second line, with leading blanks skipped. Hence "map
  // auto_home" yields just "map". A blank second line ends the search, even when a usable line
  // follows it.
  const Case cases[] = {
      // Linux (coreutils)
      {"Filesystem     1024-blocks     Used Available Capacity Mounted on\n"
       "/dev/nvme0n1p2   490617784 21402120 444193984       5% /\n",
       "/dev/nvme0n1p2"},
      {"Filesystem     1024-blocks     Used Available Capacity Mounted on\n"
       "overlay          264212084 19482616  80854572      20% /\n",
       "overlay"},
      {"Filesystem           1024-blocks      Used Available Capacity Mounted on\n"
       "/dev/mapper/vg-root     102687672  51343836  46084572      53% /home\n",
       "/dev/mapper/vg-root"},
      // macOS
      {"Filesystem     512-blocks      Used Available Capacity  Mounted on\n"
       "/dev/disk3s1s1  965595304  20018448 596262416     4%    /\n",
       "/dev/disk3s1s1"},
      {"Filesystem    512-blocks Used Available Capacity Mounted on\n"
       "map auto_home          0    0         0   100%    /System/Volumes/Data/home\n",
       "map"},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\r\n"
       "  /dev/sda1 100 50 50 50% /\r\n",
       "/dev/sda1"},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n", std::nullopt},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n   \n/dev/sda1 1 1 1 1% /\n",
       std::nullopt},
      {"", std::nullopt},
      {"no line feed at all", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::df_device(c.output), c.device) << c.output;
}

TEST(MediaHardware, WholeDiskName) {
  struct Case {
    std::string device;
    std::string whole;
  };
  // The "/dev/" prefix is removed as often as it repeats. A name made of "disk" and digits is then
  // cut after the digits, so "disk12s3" becomes "disk12". Names without digits right after "disk",
  // such as "diskette", and names of other forms pass unchanged.
  const Case cases[] = {
      {"/dev/disk3s1s1", "disk3"},
      {"/dev/disk0s2", "disk0"},
      {"disk12s3", "disk12"},
      {"/dev/disk3", "disk3"},
      {"/dev//dev/disk4s1", "disk4"},
      {"/dev/diskette", "diskette"},
      {"/dev/sda1", "sda1"},
      {"map", "map"},
      {"server:/share", "server:/share"},
      {"/dev/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::whole_disk_name(c.device), c.whole) << c.device;
}

TEST(MediaHardware, DiskKindFromDiskutilOutput) {
  const std::string internal_ssd =
      "   Device Identifier:         disk3\n"
      "   Device Node:               /dev/disk3\n"
      "   Whole:                     Yes\n"
      "   Part of Whole:             disk3\n"
      "   Device / Media Name:       APPLE SSD AP0512Q\n\n"
      "   Protocol:                  Apple Fabric\n"
      "   SMART Status:              Verified\n\n"
      "   Solid State:               Yes\n"
      "   Virtual:                   No\n";
  const std::string external_hdd =
      "   Device Identifier:         disk4\n"
      "   Protocol:                  USB\n"
      "   Solid State:               No\n";
  struct Case {
    std::string output;
    std::optional<DiskKind> kind;
  };
  // An exact "Solid State:" line outranks the protocol: with an empty value it gives Unknown even
  // though NVMe follows. Without that line, a looser match on "solid state" together with "Yes" is
  // accepted, and so are the protocols PCI-Express, NVMe and Apple Fabric. USB proves nothing, so
  // it leaves the result empty, which is different from Unknown.
  const Case cases[] = {
      {internal_ssd, DiskKind::SolidState},
      {external_hdd, DiskKind::Rotational},
      {"   Solid State:               YES, probably\n", DiskKind::SolidState},
      {"   Solid State:\n   Protocol: NVMe\n", DiskKind::Unknown},  // decides, stops the search
      {"   Solid State:               Info not available\n", DiskKind::Unknown},
      {"   Device Identifier: disk5\n   Protocol:                  PCI-Express\n",
       DiskKind::SolidState},
      {"   Protocol:                  NVMe\n", DiskKind::SolidState},
      {"   protocol: apple fabric\n", DiskKind::SolidState},
      {"   Protocol:                  USB\n   Virtual: No\n", std::nullopt},
      {"   Media Type:                solid state drive (Yes)\n", DiskKind::SolidState},
      {"   Media Type:                solid state drive (yes)\n",
       std::nullopt},                                            // "Yes" as written
      {"   solid state: No\n   Protocol: USB\n", std::nullopt},  // not the exact "Solid State:"
      {"NVMe appears, but no protocol line\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::diskutil_disk_kind(c.output), c.kind) << c.output;
}

// A recorded /sys and /dev tree: an NVMe disk with a partition, a spinning disk with a partition,
// and device-mapper devices stacked on them.
class BlockTree {
  TempDir dir_;  // first: `roots` is made from it

 public:
  // Both members are initialized before this body runs, although `roots` is declared below it. The
  // order of the calls is free, because a symlink may be created before its target exists.
  BlockTree() {
    disk("nvme0n1", "0", {"nvme0n1p2"});
    disk("sda", "1", {"sda1"});
    disk("vdb", "garbage", {});
    mapper("dm-0", {"nvme0n1p2"});
    mapper("dm-1", {"sda1", "nvme0n1p2"});
    // "ghost" is not created anywhere, so this slave link dangles and the device has one slave
    // that can be read and one that cannot.
    mapper("dm-2", {"nvme0n1p2", "ghost"});
    mapper("dm-3", {"dm-0"});
    fs::create_directories(roots.dev / "mapper");
    // Gives the relative link below something to resolve to: from dev/mapper, "../dm-0" leads to
    // dev/dm-0. The other devices have no entry under dev, so their answers have to come from the
    // name alone.
    test::write_file(roots.dev / "dm-0", "");
    fs::create_symlink("../dm-0", roots.dev / "mapper" / "vg-root");
  }
  // Nothing is created under the third path, sys/dev/block, so the expected answers rest on the
  // names in sys/class/block.
  platform::BlockDeviceRoots roots{dir_ / "dev", dir_ / "sys" / "class" / "block",
                                   dir_ / "sys" / "dev" / "block"};

 private:
  // A partition's folder lies inside its disk's folder and has a "partition" file but no queue of
  // its own. For sda1 the flag is therefore found one level up, in sda/queue/rotational.
  void disk(const std::string& name, const std::string& rotational,
            const std::vector<std::string>& partitions) {
    const fs::path real = dir_ / "sys" / "devices" / "pci0" / name;
    test::write_file(real / "queue" / "rotational", rotational + "\n");
    link(name, real);
    for (const auto& part : partitions) {
      test::write_file(real / part / "partition", "1\n");
      link(part, real / part);
    }
  }
  // Each slave entry points at the name in sys/class/block, which is itself a link to the real
  // folder. Following dm-3 thus leads to dm-0, then to nvme0n1p2 and its disk.
  void mapper(const std::string& name, const std::vector<std::string>& slaves) {
    const fs::path real = dir_ / "sys" / "devices" / "virtual" / "block" / name;
    test::write_file(real / "queue" / "rotational", "0\n");  // device-mapper's own flag misleads
    fs::create_directories(real / "slaves");
    for (const auto& slave : slaves)
      fs::create_symlink(roots.sys_class_block / slave, real / "slaves" / slave);
    link(name, real);
  }
  void link(const std::string& name, const fs::path& target) {
    // Repeated on each call because an existing folder is no error here, while the symlink needs
    // its parent. A name may be linked only once, since creating a link that already exists
    // throws.
    fs::create_directories(roots.sys_class_block);
    fs::create_symlink(target, roots.sys_class_block / name);
  }
};

TEST(MediaHardware, BlockDeviceKindFromSysfs) {
  BlockTree tree;
  struct Case {
    std::string device;
    std::optional<bool> rotational;
  };
  // False means the disk is known not to spin; an empty result means it could not be told. dm-1
  // has one spinning and one solid slave and counts as spinning, whereas dm-2 has a solid slave
  // and an unreadable one and stays undecided.
  const Case cases[] = {
      {"/dev/nvme0n1p2", false},  // partition -> its disk
      {"/dev/nvme0n1", false},
      {"/dev/sda1", true},
      {"/dev/dm-0", false},            // slaves, not the mapper's own flag
      {"/dev/mapper/vg-root", false},  // link to dm-0
      {"/dev/dm-1", true},             // any spinning slave
      {"/dev/dm-2", std::nullopt},     // a slave that cannot be told
      {"/dev/dm-3", false},            // stacked
      {"/dev/vdb", std::nullopt},      // unreadable flag
      {"/dev/sdz9", std::nullopt},
      {"overlay", std::nullopt},
      {"tmpfs", std::nullopt},
      {"server:/share", std::nullopt},
      {"map", std::nullopt},
      {"", std::nullopt},
      {"/dev/../sys", std::nullopt},
  };
  for (const auto& c : cases) {
    // Passing the roots points the lookup at the built tree, so the result does not depend on the
    // disks of the machine running the test.
    EXPECT_EQ(platform::device_is_rotational(c.device, tree.roots), c.rotational) << c.device;
  }
}

TEST(MediaHardware, AvailableParallelism) {
  // The real count varies by machine, so only the lower bound can be checked.
  EXPECT_GE(platform::available_parallelism(), 1u);
}

}  // namespace
}  // namespace velora::media
