#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace kestrun::test
{
/**
    A top-level window on a desktop that exists only in the test: its peer
    draws nothing and needs no display, but the framework routes mouse events
    through it as through a real window, so "the component under the mouse"
    is what it would be with a real pointer over that point.
*/
class StandInWindow : public juce::Component
{
public:
    /** Puts the content in a window whose top left corner is at the given screen position. */
    StandInWindow (juce::Component& content, juce::Point<int> screenPosition)
    {
        setBounds (juce::Rectangle<int> (screenPosition.x, screenPosition.y, content.getWidth(), content.getHeight()));
        addAndMakeVisible (content);
        setVisible (true);
        addToDesktop (0);
    }

    ~StandInWindow() override
    {
        moveMouseTo ({ -10000.0f, -10000.0f }); // the pointer leaves, as when a real window closes
        removeFromDesktop();
    }

    /** Moves the pointer (no button held) to a point in this window's coordinates. */
    void moveMouseTo (juce::Point<float> position)
    {
        if (auto* peer = getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, {}, juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    /** Presses the left button at a point in this window's coordinates at the given moment, and lets it go. */
    void clickAt (juce::Point<float> position, juce::Time pressedAt)
    {
        if (auto* peer = getPeer())
        {
            for (const auto& [buttons, when] : { std::pair { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), pressedAt.toMilliseconds() },
                                                 std::pair { juce::ModifierKeys(), pressedAt.toMilliseconds() + 1 } })
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons, juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, when);
        }
    }

private:
    /** A peer whose screen is plain numbers: the window's bounds are its screen rectangle. */
    class Peer final : public juce::ComponentPeer
    {
    public:
        Peer (juce::Component& window, int windowStyle) : juce::ComponentPeer (window, windowStyle) {}

        void* getNativeHandle() const override { return nullptr; }
        void setVisible (bool) override {}
        void setTitle (const juce::String&) override {}
        void setBounds (const juce::Rectangle<int>&, bool) override {}
        juce::Rectangle<int> getBounds() const override { return component.getBounds(); }
        juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + component.getPosition().toFloat(); }
        juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - component.getPosition().toFloat(); }
        using juce::ComponentPeer::globalToLocal;
        using juce::ComponentPeer::localToGlobal;
        void setMinimised (bool) override {}
        bool isMinimised() const override { return false; }
        void setFullScreen (bool) override {}
        bool isFullScreen() const override { return false; }
        void setIcon (const juce::Image&) override {}
        bool contains (juce::Point<int> p, bool) const override { return component.getLocalBounds().contains (p); }
        OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
        juce::BorderSize<int> getFrameSize() const override { return {}; }
        bool setAlwaysOnTop (bool) override { return false; }
        void toFront (bool) override {}
        void toBehind (juce::ComponentPeer*) override {}
        bool isFocused() const override { return false; }
        void grabFocus() override {}
        void repaint (const juce::Rectangle<int>&) override {}
        void performAnyPendingRepaintsNow() override {}
        void setAlpha (float) override {}
        juce::StringArray getAvailableRenderingEngines() override { return { "Software" }; }

    private:
        void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    };

    juce::ComponentPeer* createNewPeer (int windowStyle, void*) override { return new Peer (*this, windowStyle); }
};
} // namespace kestrun::test
