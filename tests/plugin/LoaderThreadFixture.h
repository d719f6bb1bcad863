#pragma once

#include "AudioFixtures.h"
#include "TempFolder.h"
#include "TempHome.h"
#include "corpus/CorpusLoaderThread.h"
#include "support/DataFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorin_test {

using namespace std::chrono_literals;

// Polls until done() holds; false after a minute (a hang shows as a failure, not a stuck run).
template <typename Predicate> bool eventually(Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The framework's decoder, counting its calls per path, optionally holding one path until released.
class Decoder {
public:
    quorin::CorpusLoader::DecodeFunction function()
    {
        return [this](const std::string& path, quorin::DecodedAudio& out, std::string& error,
                      const std::atomic<bool>& cancel) {
            {
                std::unique_lock lock(mutex);
                ++calls[path];
                changed.notify_all();
                changed.wait(lock, [&] { return path != held; });
            }
            if (delay > 0ms)
                std::this_thread::sleep_for(delay);
            return quorin_plugin::decodeWithJuce(path, out, error, cancel);
        };
    }
    void hold(const std::string& path)
    {
        std::lock_guard lock(mutex);
        held = path;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        held.clear();
        changed.notify_all();
    }
    // Waits until path has been asked for at least n times.
    void awaitCall(const std::string& path, int n = 1)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return calls[path] >= n; });
    }
    int callsFor(const std::string& path)
    {
        std::lock_guard lock(mutex);
        return calls[path];
    }
    int totalCalls()
    {
        std::lock_guard lock(mutex);
        int total = 0;
        for (const auto& [path, n] : calls)
            total += n;
        return total;
    }

    std::chrono::milliseconds delay{0};

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> calls;
    std::string held;
};

// What the thread handed to the engines, pass by pass.
struct Handed {
    std::shared_ptr<const quorin::Corpus> corpus;
    std::shared_ptr<const quorin::EnabledSet> enabled;
    bool corpusChanged = false;
};

// A loading thread over generated sound files, with the decoder and the passes it hands on in view.
class LoaderThreadFixture : public testing::Test {
protected:
    LoaderThreadFixture() : pool(2, quorin::ThreadPool::Priority::Low) {}

    std::unique_ptr<quorin_plugin::CorpusLoaderThread> makeThread()
    {
        auto thread = std::make_unique<quorin_plugin::CorpusLoaderThread>(
            pool, quorin::AnalysisParams{}, home.folder().getChildFile("cache"), decoder.function());
        thread->onCorpusReady = [this](auto corpus, auto enabled, bool changed) {
            std::lock_guard lock(handedMutex);
            handed.push_back({std::move(corpus), std::move(enabled), changed});
        };
        return thread;
    }

    // A thread that has completed its first pass over paths, map included.
    std::unique_ptr<quorin_plugin::CorpusLoaderThread> loadedThread(const std::vector<std::string>& paths)
    {
        auto thread = makeThread();
        thread->setEntries(entriesFor(paths));
        awaitPass(*thread, 1);
        return thread;
    }

    // A mono 16 kHz sound file of the given seconds.
    std::string sound(const std::string& name, double seconds = 1.0)
    {
        const auto path = audio.file(name);
        EXPECT_TRUE(quorin_test::writeWav16(juce::File(path), 1, static_cast<int>(seconds * 16000), 16000));
        return path;
    }

    static std::vector<quorin_plugin::CorpusLoaderThread::Entry>
    entriesFor(const std::vector<std::string>& paths)
    {
        std::vector<quorin_plugin::CorpusLoaderThread::Entry> list;
        for (const auto& p : paths) {
            quorin_plugin::CorpusLoaderThread::Entry entry;
            entry.path = juce::String::fromUTF8(p.c_str());
            list.push_back(entry);
        }
        return list;
    }

    std::size_t passes()
    {
        std::lock_guard lock(handedMutex);
        return handed.size();
    }
    Handed lastHanded()
    {
        std::lock_guard lock(handedMutex);
        return handed.back();
    }

    // Waits for pass number n (counted from 1) and, for a full pass, for its map to be published.
    Handed awaitPass(quorin_plugin::CorpusLoaderThread& thread, std::size_t n)
    {
        EXPECT_TRUE(eventually([&] { return passes() >= n; }));
        const Handed pass = lastHanded();
        if (pass.corpusChanged) {
            EXPECT_TRUE(eventually([&] { return thread.currentMap() != nullptr && !thread.mapping; }));
        }
        return pass;
    }

    int logLinesContaining(const juce::String& text)
    {
        juce::StringArray lines;
        quorin_plugin::logFile().readLines(lines);
        int count = 0;
        for (const auto& line : lines)
            count += line.contains(text) ? 1 : 0;
        return count;
    }

    quorin_test::TempHome home;
    quorin_test::TempFolder audio;
    quorin::ThreadPool pool;
    Decoder decoder;
    std::mutex handedMutex;
    std::vector<Handed> handed;
};

} // namespace quorin_test
