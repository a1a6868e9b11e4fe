// The board's output files: a work file created new and private beside the
// path (nothing planted there is followed or reused), names that fit
// whatever the path's name, bytes synced before the name and the folder
// after it, a path claimed by a live writer or left to the process that
// reaches the board, FIFOs without a reader, and
// the file size limit as a failed write.

// Folders are listed with 64-bit offsets, which a 32-bit readdir cannot
// return for every file system.
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "child.h"
#include "probes/output_file.h"

namespace {

// What the board did to its files, in order: "sync file", "sync folder"
// and "rename", recorded by the definitions below.
std::vector<std::string> &file_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

template <typename Function>
Function next_definition(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd)
{
    struct stat info {};
    file_calls().push_back(fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) ? "sync folder" : "sync file");
    return next_definition<int (*)(int)>("fsync")(fd);
}

extern "C" int renameat(int from_folder, const char *from, int to_folder, const char *to)
{
    file_calls().push_back("rename");
    return next_definition<int (*)(int, const char *, int, const char *)>("renameat")(from_folder, from,
                                                                                     to_folder, to);
}

namespace {

std::string contents(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

class OutputFiles : public testing::Test {
protected:
    std::string folder_;

    void SetUp() override
    {
        char name[] = "/tmp/output_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
    }

    void TearDown() override
    {
        for (const std::string &name : entries(folder_)) {
            (void)unlink((folder_ + "/" + name).c_str());
        }
        (void)rmdir(folder_.c_str());
    }

    std::string path(const std::string &name) const { return folder_ + "/" + name; }

    // The folder's entries other than those given.
    std::vector<std::string> others(const std::vector<std::string> &known) const
    {
        std::vector<std::string> found;
        for (const std::string &name : entries(folder_)) {
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                found.push_back(name);
            }
        }
        return found;
    }

    static void write_file(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
};

// What another user, or anyone, may have left at the name the work file
// once had.
struct Planted {
    const char *what;
    bool symlink;
};
std::ostream &operator<<(std::ostream &out, const Planted &planted) { return out << planted.what; }

class PlantedPartial : public OutputFiles, public testing::WithParamInterface<Planted> {};

TEST_P(PlantedPartial, IsNeitherFollowedNorReused)
{
    const std::string victim = path("victim");
    const std::string planted = path("run.vcd.partial");
    write_file(victim, "precious");
    if (GetParam().symlink) {
        ASSERT_EQ(symlink("victim", planted.c_str()), 0);
    } else {
        write_file(planted, "left behind");
        ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);  // nobody's
        }
    }
    struct stat before {};
    ASSERT_EQ(lstat(planted.c_str(), &before), 0);

    simboard::OutputFile file;
    ASSERT_TRUE(file.open(path("run.vcd")));
    file.write("the waveform");
    EXPECT_EQ(file.commit(), 0);

    EXPECT_EQ(contents(victim), "precious");
    struct stat after {}, written {};
    ASSERT_EQ(lstat(planted.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_uid, before.st_uid);
    ASSERT_EQ(lstat(path("run.vcd").c_str(), &written), 0);
    EXPECT_TRUE(S_ISREG(written.st_mode));
    EXPECT_NE(written.st_ino, before.st_ino);
    EXPECT_EQ(written.st_uid, geteuid());
    EXPECT_EQ(contents(path("run.vcd")), "the waveform");
    EXPECT_EQ(others({"victim", "run.vcd.partial", "run.vcd"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(OutputFiles, PlantedPartial,
                         testing::Values(Planted{"a symlink to another file", true},
                                         Planted{"a regular file of another user", false}),
                         CaseName());

// Private while it is written; once named, of the mode the umask gives.
TEST_F(OutputFiles, TheWorkFileIsPrivateUntilItIsNamed)
{
    const mode_t mask = umask(027);
    simboard::OutputFile file;
    const bool opened = file.open(path("report.json"));
    (void)umask(mask);
    ASSERT_TRUE(opened);
    file.write(std::string(100000, 'x'));  // past the buffer: bytes in the work file

    const std::vector<std::string> working = others({});
    ASSERT_EQ(working.size(), 1u);
    struct stat work {};
    ASSERT_EQ(lstat(path(working[0]).c_str(), &work), 0);
    EXPECT_TRUE(S_ISREG(work.st_mode));
    EXPECT_EQ(work.st_mode & 07777, 0600u);
    EXPECT_EQ(work.st_size, 65536 + 34464);
    EXPECT_EQ(working[0].rfind("report.json.", 0), 0u) << working[0];

    ASSERT_EQ(file.commit(), 0);
    struct stat named {};
    ASSERT_EQ(lstat(path("report.json").c_str(), &named), 0);
    EXPECT_EQ(named.st_mode & 07777, 0640u);
    EXPECT_EQ(named.st_ino, work.st_ino);
    EXPECT_EQ(others({"report.json"}), std::vector<std::string>{});
}

TEST_F(OutputFiles, EveryLegalNameCanBeWritten)
{
    for (const size_t length : {size_t{1}, size_t{200}, size_t{NAME_MAX - 8}, size_t{NAME_MAX - 1},
                                size_t{NAME_MAX}}) {
        SCOPED_TRACE("a name of " + std::to_string(length) + " characters");
        const std::string name(length, 'w');
        simboard::OutputFile file;
        ASSERT_TRUE(file.open(path(name))) << strerror(errno);
        file.write("bytes");
        ASSERT_EQ(file.commit(), 0);
        EXPECT_EQ(contents(path(name)), "bytes");
        EXPECT_EQ(others({name}), std::vector<std::string>{});
        (void)unlink(path(name).c_str());
    }
}

// A crash after the rename leaves either no file or the whole one.
TEST_F(OutputFiles, TheBytesAreSyncedBeforeTheNameAndTheFolderAfterIt)
{
    simboard::OutputFile file;
    ASSERT_TRUE(file.open(path("wave.vcd")));
    file.write("#0\n");
    file_calls().clear();
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(file_calls(), (std::vector<std::string>{"sync file", "rename", "sync folder"}));
}

// While a writer holds a path, another writes PATH.PID; the claim ends
// with the writer, also when it is killed.
TEST_F(OutputFiles, APathHeldByALiveWriterIsWrittenAside)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        simboard::OutputFile held;
        const char opened = held.open(path("wave.vcd")) ? 'y' : 'n';
        (void)!write(ready[1], &opened, 1);
        pause();
        _exit(0);
    }
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');

    simboard::OutputFile aside;
    ASSERT_TRUE(aside.open(path("wave.vcd")));
    EXPECT_TRUE(aside.moved_aside());
    EXPECT_EQ(aside.path(), path("wave.vcd." + std::to_string(getpid())));
    aside.write("second");
    EXPECT_EQ(aside.commit(), 0);
    EXPECT_EQ(contents(path("wave.vcd." + std::to_string(getpid()))), "second");

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    close(ready[0]);
    close(ready[1]);
    simboard::OutputFile next;
    ASSERT_TRUE(next.open(path("wave.vcd")));
    EXPECT_FALSE(next.moved_aside());
    next.write("third");
    EXPECT_EQ(next.commit(), 0);
    EXPECT_EQ(contents(path("wave.vcd")), "third");
}

// A process given a path before it reaches the board (a script that starts
// the program on the chip) leaves the path to the one that claims it, and
// writes it itself when none does.
TEST_F(OutputFiles, AFileWaitingForTheBoardIsLeftToTheWriterThatClaimsIt)
{
    simboard::output_files_claim_at_first_use();
    simboard::OutputFile waiting;
    ASSERT_TRUE(waiting.open(path("air.cu8")));
    const pid_t driver = fork();
    ASSERT_GE(driver, 0);
    if (driver == 0) {
        waiting.abandon();
        simboard::OutputFile driving;
        const bool named = driving.open(path("air.cu8")) && (simboard::output_files_claim(), !driving.moved_aside());
        driving.write("driver");
        _exit(named && driving.commit() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(driver, &status, 0), driver);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(waiting.written_elsewhere());
    EXPECT_TRUE(simboard::output_files_written_elsewhere());
    waiting.discard();
    EXPECT_EQ(contents(path("air.cu8")), "driver");

    simboard::OutputFile alone;
    ASSERT_TRUE(alone.open(path("wave.vcd")));
    EXPECT_FALSE(simboard::output_files_written_elsewhere());
    simboard::output_files_claim();
    alone.write("alone");
    EXPECT_EQ(alone.commit(), 0);
    EXPECT_EQ(contents(path("wave.vcd")), "alone");
    EXPECT_EQ(others({"air.cu8", "wave.vcd"}), std::vector<std::string>{});
}

TEST_F(OutputFiles, AFifoWithoutAReaderIsRefusedAtOnce)
{
    const std::string fifo = path("wave.vcd");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ChildOutcome outcome = run_in_child([&fifo] {
        simboard::OutputFile file;
        const bool opened = file.open(fifo);
        printf("%s %s", opened ? "opened" : "refused", strerror(errno));
    }, 60);
    EXPECT_FALSE(outcome.hung);
    EXPECT_EQ(outcome.out, std::string("refused ") + strerror(ENXIO));
}

TEST_F(OutputFiles, AFifoWithAReaderGetsEveryByte)
{
    const std::string fifo = path("wave.vcd");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    simboard::OutputFile file;
    ASSERT_TRUE(file.open(fifo));
    file.write("through the pipe\n");
    EXPECT_EQ(file.commit(), 0);
    char got[64] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 17);
    EXPECT_STREQ(got, "through the pipe\n");
    close(reader);
    EXPECT_EQ(others({"wave.vcd"}), std::vector<std::string>{});
}

// ----------------------------------------------------- the file size limit

volatile sig_atomic_t host_handler_calls = 0;
void host_handler(int) { host_handler_calls = host_handler_calls + 1; }

struct HostDisposition {
    const char *what;
    void (*handler)(int);
    const char *told;     // what the child prints after the board's write
    int ending_signal;    // then its own write past the limit: what ends it
};
std::ostream &operator<<(std::ostream &out, const HostDisposition &host) { return out << host.what; }

class SizeLimit : public OutputFiles, public testing::WithParamInterface<HostDisposition> {};

// The board's write past the limit fails with EFBIG and leaves nothing; the
// host's way with SIGXFSZ is as it was, for its own writes.
TEST_P(SizeLimit, IsAFailedWriteOfTheBoardAlone)
{
    const HostDisposition host = GetParam();
    const std::string target = path("air.cu8");
    const std::string own = path("host.bin");
    const ChildOutcome outcome = run_in_child([&] {
        (void)signal(SIGXFSZ, host.handler);
        const rlimit limit = {4096, 4096};
        (void)setrlimit(RLIMIT_FSIZE, &limit);
        simboard::OutputFile file;
        if (!file.open(target)) {
            return;
        }
        file.write(std::string(70000, 's'));
        const int error = file.commit();
        struct sigaction now {};
        (void)sigaction(SIGXFSZ, nullptr, &now);
        sigset_t pending;
        (void)sigpending(&pending);
        printf("%s, %d handler calls, %s, %s\n", strerror(error), static_cast<int>(host_handler_calls),
               now.sa_handler == host.handler ? "disposition kept" : "disposition changed",
               sigismember(&pending, SIGXFSZ) ? "pending" : "none pending");
        fflush(stdout);
        const int fd = open(own.c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string bytes(8192, 'h');
        (void)!write(fd, bytes.data(), bytes.size());
        (void)!write(fd, bytes.data(), bytes.size());
        printf("host write returned\n");
    });
    EXPECT_EQ(outcome.out, std::string(host.told) + (host.ending_signal == 0 ? "host write returned\n" : ""));
    EXPECT_EQ(outcome.signal, host.ending_signal);
    EXPECT_EQ(others({"host.bin"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    OutputFiles, SizeLimit,
    testing::Values(
        HostDisposition{"default", SIG_DFL, "File too large, 0 handler calls, disposition kept, none pending\n",
                        SIGXFSZ},
        HostDisposition{"ignored", SIG_IGN, "File too large, 0 handler calls, disposition kept, none pending\n", 0},
        HostDisposition{"handled", host_handler,
                        "File too large, 0 handler calls, disposition kept, none pending\n", 0}),
    CaseName());

}  // namespace
