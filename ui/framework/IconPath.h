#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestrun
{
/**
    A small icon as a vector path computed for the size it is drawn at. The
    caller strokes or fills the path itself. Non-zero winding; arcs use the
    framework's convention (radians, clockwise from 12 o'clock).
*/
class IconPath
{
public:
    virtual ~IconPath() = default;

    /** The icon for a width x height box at the origin; x and y are not used (callers pass 0). */
    virtual juce::Path createPath (float x, float y, float width, float height) = 0;
};

/** A hooked arrow pointing left; mirrored left to right it is the redo arrow. */
class UndoPath : public IconPath
{
public:
    juce::Path createPath (float x, float y, float width, float height) override;
};

/** A rounded square with the five spots of a die. */
class DicePath : public IconPath
{
public:
    juce::Path createPath (float x, float y, float width, float height) override;
};

/** An open box with an arrow leaving its top right corner. */
class WebUrlPath : public IconPath
{
public:
    juce::Path createPath (float x, float y, float width, float height) override;
};

/** A folder with its tab on the left half. */
class PresetPackPath : public IconPath
{
public:
    juce::Path createPath (float x, float y, float width, float height) override;
};

/** A five-pointed star in the left height x height square of the box. */
class StarPath : public IconPath
{
public:
    juce::Path createPath (float x, float y, float width, float height) override;
};
} // namespace kestrun
