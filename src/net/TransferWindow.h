#pragma once

// The window a group transfer reports its progress to. The network layer
// never looks inside: it carries the tag from the transfer record to the
// progress sink, and the window layer that made it turns it back into its
// own window. A pointer to an incomplete type, so no other pointer converts
// to it by accident and nothing can be read through it.
struct TransferWindowTag;
using TransferWindow = TransferWindowTag*;

// The tag of a window-layer object, and that object back from its tag.
template <class Window>
TransferWindow ToTransferWindow(Window* window) {
    return reinterpret_cast<TransferWindow>(window);
}
template <class Window>
Window* FromTransferWindow(TransferWindow tag) {
    return reinterpret_cast<Window*>(tag);
}
