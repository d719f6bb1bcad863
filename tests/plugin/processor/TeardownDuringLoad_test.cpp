// Destroying an instance while its samples load, as a host closes a session or removes the plug-in
// moments after giving it long files: the host's message thread must get control back at once, and
// nothing of the instance may go on running.
#include "AudioFixtures.h"
#include "ProcessorFixture.h"
#include "TempFolder.h"

#include "analysis/ThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr double kRate = 44100.0;
constexpr int kChannels = 2;
// One file takes a few hundred milliseconds to decode; the instance is given as many of them as fill
// every thread of its pool ten times, so a teardown that waits for the decodes begun and queued waits
// seconds even on an idle machine.
constexpr int kMinutes = 4;
constexpr int kRounds = 10;
// A teardown stopped between blocks takes tens of milliseconds; the bound leaves room for a machine so
// busy that the low-priority loading threads wait long for a core, and for a sanitizer.
constexpr auto kTeardownBound = 2500ms;

// A long stereo FLAC file of tones, written a second at a time.
bool writeLongFlac(const juce::File& file)
{
    juce::FlacAudioFormat flac;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        flac.createWriterFor(stream.get(), kRate, kChannels, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    const int second = static_cast<int>(kRate);
    juce::AudioBuffer<float> block(kChannels, second);
    for (int s = 0; s < kMinutes * 60; ++s) {
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < second; ++i)
                block.setSample(
                    c, i, quorin_test::fixtureSample(c, static_cast<juce::int64>(s) * second + i, kRate));
        if (!writer->writeFromAudioSampleBuffer(block, 0, second))
            return false;
    }
    return true;
}

// count paths to the same long file: links, so they cost no disk space.
juce::StringArray longFiles(const quorin_test::TempFolder& folder, int count)
{
    const std::filesystem::path original = folder.file("long.flac");
    if (!writeLongFlac(juce::File(original.string())))
        return {};
    juce::StringArray paths;
    for (int i = 0; i < count; ++i) {
        const std::filesystem::path link = folder.file("long " + std::to_string(i) + ".flac");
        std::error_code error;
        std::filesystem::create_hard_link(original, link, error);
        if (error)
            return {};
        paths.add(link.string());
    }
    return paths;
}

int processThreads()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// The names of the process's threads, for a failure's message.
std::string threadNames()
{
    std::string names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += "[" + name + "] ";
    }
    return names;
}

bool allLoading(const quorin_plugin::CorpusLoaderThread& loader)
{
    for (const auto& entry : loader.getEntries())
        if (entry.status != quorin::LoadStatus::Loading)
            return false;
    return true;
}

TEST(TeardownDuringLoad, DestroyingAnInstanceWhileLongFilesDecodeReturnsPromptlyAndLeavesNothingRunning)
{
    quorin_test::TempHome home;
    quorin_test::TempFolder samples;
    const juce::StringArray paths =
        longFiles(samples, kRounds * (quorin::ThreadPool::defaultAnalysisThreads() + 1));
    ASSERT_FALSE(paths.isEmpty());

    const int threadsBefore = processThreads();
    auto processor = std::make_unique<quorin_plugin::QuorinProcessor>();
    processor->corpusAddPaths(paths);
    const auto& loader = processor->corpusLoader();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(loader.loading.load() && allLoading(loader))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the load never began";
        std::this_thread::sleep_for(5ms);
    }
    // Let the decodes get going.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(allLoading(loader)) << "the files decoded too fast to catch their load";

    const auto started = std::chrono::steady_clock::now();
    processor.reset();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "teardown during a load took " << took.count() << " ms\n";
    RecordProperty("teardown_ms", static_cast<int>(took.count()));
    EXPECT_LT(took, kTeardownBound);
    // The framework's timer thread may stay behind the first processor of a process; nothing else does.
    // A thread already joined can still be listed for a moment while the kernel finishes its exit.
    const auto settled = std::chrono::steady_clock::now() + 2s;
    while (processThreads() > threadsBefore + 1 && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(processThreads(), threadsBefore + 1) << threadNames();
}

} // namespace
