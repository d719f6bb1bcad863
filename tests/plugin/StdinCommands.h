#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace quorin_test {

// Reads standard input line by line on its own thread and hands each line to onLine on the
// message thread; the end of input arrives as the line "quit". For test programs driven by a
// browser test.
class StdinCommands {
public:
    explicit StdinCommands(std::function<void(const std::string&)> onLine)
        : reader([handler = std::move(onLine)] {
              std::string line;
              while (std::getline(std::cin, line))
                  juce::MessageManager::callAsync([handler, line] { handler(line); });
              juce::MessageManager::callAsync([handler] { handler("quit"); });
          })
    {
        // The program ends while this thread may still wait on its input.
        reader.detach();
    }

private:
    std::thread reader;
};

// Writes one line of the test protocol to standard output at once.
inline void printLine(const std::string& line)
{
    std::cout << line << std::endl;
}

} // namespace quorin_test
