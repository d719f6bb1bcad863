#pragma once

#include <string>
#include <string_view>

namespace quorin_plugin {

// The served form of the page: the bridge script inserted first (after a byte-order mark and the
// doctype, so the document keeps its standards mode) and the nonce added to every <script> and
// <style> element, which is what the page's Content-Security-Policy lets run. The contents of script,
// style and comment sections are copied unchanged. Any thread; allocates.
std::string preparePageDocument(std::string_view html, std::string_view nonce, std::string_view bridgeScript);

// The Content-Security-Policy of the page: only its own nonced scripts and styles, images and fonts
// from data: addresses, connections to its own origin, no framing, no forms, no base address.
std::string pagePolicy(std::string_view nonce);

} // namespace quorin_plugin
