#pragma once

#include <span>
#include <string>

// The window described as data. Every implementation of the toolkit builds
// its window from this one table, so the two cannot drift apart.
namespace gleaner::toolkit {

enum class ControlKind { Label, PictureBox, Memo, Button, ListBox, Edit };

// Texts are Windows-1251 bytes, as everywhere in the program.
struct ControlSpec {
    const char* name;
    ControlKind kind;
    int left;
    int top;
    int width;
    int height;
    std::string text;  // caption or contents at start
    int tab_order;     // -1 for controls that never take the focus
    bool visible;
    bool link;  // a label that acts as a link: hand-shaped pointer
};

struct FormSpec {
    std::string caption;
    int left;
    int top;
    int client_width;
    int client_height;
    const char* font_name;
    int font_pixel_height;
    int design_dpi;  // positions are laid out for this many pixels per inch
    std::span<const ControlSpec> controls;
};

}  // namespace gleaner::toolkit
