/*
 * Keeps an unfinished line in pending across calls. Once pending plus the next piece would pass
 * the limit, skipping discards bytes up to the next "\n", which resets it. With limit 4,
 * "abcdef\nxy\n" yields only "xy".
 */
#include "LineSplitter.h"

namespace quorin_plugin {

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine)
{
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const auto piece = bytes.substr(0, end);
        if (!skipping && pending.size() + piece.size() > maxLineBytes) {
            skipping = true;
            pending.clear();
        }
        if (!skipping)
            pending.append(piece);
        if (end == std::string_view::npos)
            return;
        if (!skipping)
            onLine(pending);
        pending.clear();
        skipping = false;
        bytes.remove_prefix(end + 1);
    }
}

} // namespace quorin_plugin
