#pragma once

#include "corpus/CorpusLoaderThread.h"
#include "support/DeferredRelease.h"

#include "analysis/CorpusFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorin_plugin {

// Plays one loaded sample of the list on its own, added on top of the output at the very end of the
// audio callback, at its own rate resampled to the host's by linear interpolation.
//
// The message thread owns the file; the audio thread only borrows a plain pointer to it. A file that is
// replaced or stopped is freed on the message thread, and only once no audio callback that could have
// read it is still running: the callback's mix is a reading span of the retired files. Each start
// of a file is a new generation, and the audio thread writes back the play position and ends playback
// only for the generation it read, so a quick switch among files never frees one under the reader and
// never starts the next one part-way.
class Audition {
public:
    // Message thread: the list entry at an index, a default entry for an index outside the list.
    using EntryLookup = std::function<CorpusLoaderThread::Entry(int index)>;

    // Message thread; allocates.
    explicit Audition(EntryLookup entryAt);

    // Message thread, while no audio callback runs; frees the files.
    ~Audition();

    Audition(const Audition&) = delete;
    Audition& operator=(const Audition&) = delete;

    // Message thread; may allocate and free. Plays entry index when it holds a loaded file: pauses or
    // resumes it when it is the auditioned entry already, otherwise switches to it from the start.
    void auditionToggle(int index);

    // Message thread; may free. Stops playback and forgets the entry.
    void auditionStop();

    // Message thread, on the processor's timer; may free. Frees the replaced files no callback can
    // still read, then stops playback when the auditioned entry no longer holds the same loaded file.
    void auditionTimerTick();

    // Audio thread, last step of the callback, one caller at a time; never allocates, locks or frees.
    // Adds the auditioned file to the first two channels of buffer. A host rate at or below 0 adds
    // nothing.
    void mix(juce::AudioBuffer<float>& buffer, double hostSampleRate);

    // The file being auditioned; null when none. Message thread only.
    std::shared_ptr<const quorin::CorpusFile> auditionFile;
    // The file as the audio thread reads it; null when none.
    std::atomic<const quorin::CorpusFile*> auditionReader{nullptr};
    // The generation playing, 0 when playback is off (paused, stopped or at the end of the file).
    std::atomic<std::uint32_t> auditionPlaying{0};
    // Index of the auditioned entry in the list, and its index in the corpus; -1 when none.
    std::atomic<std::int32_t> auditionIndex{-1};
    std::atomic<std::int32_t> auditionFileIndex{-1};
    // Read position in source frames (fractional).
    std::atomic<double> auditionPosition{0.0};

private:
    void withdrawFile();
    void addFile(const quorin::CorpusFile& file, std::uint32_t generation, juce::AudioBuffer<float>& buffer,
                 double hostSampleRate);

    EntryLookup entryAt;
    // Files replaced or stopped, freed once no callback can read them; the mix reads within a span.
    DeferredRelease<std::shared_ptr<const quorin::CorpusFile>> retiredFiles;
    // Generation of auditionFile. Message thread only.
    std::uint32_t generation = 0;
    // The generation the audio thread played last. Audio thread only.
    std::uint32_t mixGeneration = 0;
};

} // namespace quorin_plugin
