#pragma once

namespace kestrun
{
/** Receives the on-screen keyboard's key presses and releases (message thread). */
class KeyboardKeyDelegate
{
public:
    virtual ~KeyboardKeyDelegate() = default;

    virtual void keyDown (int note) = 0;
    virtual void keyUp (int note) = 0;
};

/** Receives the on-screen wheels' movements (message thread): wheel 0 pitch, wheel 1 modulation, value 0 to 1. */
class WheelViewDelegate
{
public:
    virtual ~WheelViewDelegate() = default;

    virtual void wheelMoved (int wheel, float value) = 0;
};
} // namespace kestrun
