/*
 * Shows a sample's waveforms and cursors inside a zoom-and-pan view, accepts dropped audio files,
 * and keeps the display in step with eight parameter roles. ZoomAndPanView turns a left-button
 * drag into a new zoom and offset for its content and reports the visible range. SampleView passes
 * that range on to the waveforms and the cursor strip, and opens dropped files for a loader.
 * SampleViewContainer stores each parameter change in an atomic pending record and applies it on
 * refresh. Cursor drags write back to the host through ParameterGestures, one undo step per drag.
 */
#include "ui/displays/SampleViewContainer.h"

#include "ui/displays/DisplaySupport.h"
#include "ui/framework/ParameterBinding.h"

#include <cmath>

namespace kestrun
{
namespace
{
/** The roles of the eight parameters, in the element's order. */
namespace Role
{
    constexpr int reverse = 0;
    constexpr int gain = 1;
    constexpr int firstCursor = 2;
    constexpr int secondCursor = 3;
    constexpr int thirdCursor = 4;
    constexpr int regionMode = 5;
    constexpr int regionSwitch = 6;
    constexpr int regionTaper = 7;
} // namespace Role

/** The region mode in which neither the region nor the third cursor is shown. */
constexpr int hiddenRegionMode = 2;
} // namespace

//==============================================================================
ZoomAndPanView::ZoomAndPanView()
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

ZoomAndPanView::~ZoomAndPanView() = default;

void ZoomAndPanView::visibleRangeChanged (float, float, float)
{
}

juce::Point<float> ZoomAndPanView::toViewProportions (juce::Point<float> position) const noexcept
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // A zero-sized view maps every position to 0 instead of dividing by zero.
    return { w > 0.0f ? position.x / w : 0.0f, h > 0.0f ? position.y / h : 0.0f };
}

juce::Point<float> ZoomAndPanView::getReleasePointerPosition (const juce::MouseEvent& event) const
{
    // The pointer keeps its horizontal position but goes back to the height where the press began.
    return { event.getScreenPosition().toFloat().x, pressScreenPosition.y };
}

void ZoomAndPanView::mouseDown (const juce::MouseEvent& event)
{
    // Only the left button zooms or pans; the drag and release handlers apply the same test.
    if (! event.mods.isLeftButtonDown())
        return;

    zoomGestureStarted();
    setMouseCursor (juce::MouseCursor::NoCursor);
    pressScreenPosition = event.getScreenPosition().toFloat();
    pressPoint = currentPoint = toViewProportions (event.position);

    const auto w = static_cast<float> (getWidth());
    if (content != nullptr && w > 0.0f)
        contentRect = { static_cast<float> (content->getX()) / w, 0.0f, static_cast<float> (content->getWidth()) / w, 1.0f };
    // With pressPoint equal to currentPoint this changes nothing but the clamping. It puts the
    // content at its current zoom and offset.
    updateContent();
}

void ZoomAndPanView::mouseDrag (const juce::MouseEvent& event)
{
    if (! event.mods.isLeftButtonDown())
        return;

    currentPoint = toViewProportions (event.position);
    updateContent();
}

void ZoomAndPanView::mouseUp (const juce::MouseEvent& event)
{
    if (! event.mods.isLeftButtonDown())
        return;

    zoomGestureEnded();
    // A vertical drag zooms: the pointer goes back to where it started vertically.
    if (getPeer() != nullptr)
    {
        auto source = event.source;
        source.setScreenPosition (getReleasePointerPosition (event));
    }
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void ZoomAndPanView::resized()
{
    updateContent();
}

void ZoomAndPanView::updateContent()
{
    // The current zoom is never taken below 1.
    const float z = std::max (1.0f, contentRect.getWidth());
    const float o = contentRect.getX();

    // Down zooms in, up zooms out, sideways pans; the press point stays fixed on screen.
    const float b = (pressPoint.y - currentPoint.y) * z * zoomSensitivity;
    // A downward drag makes b negative, and the zoom z - d then grows. The limits keep the new
    // zoom between 1 and maximumZoom.
    const float d = juce::jlimit (z - maximumZoom, z - 1.0f, b);
    const float zoom = z - d;
    // anchor is the press point's place within the content, as a share of the content's width.
    const float anchor = (pressPoint.x - o) / z;
    // Adding anchor × d keeps the anchor at the same screen x. For example, going from zoom 1 at
    // offset 0 to zoom 2 with the press at 0.5 gives anchor 0.5, d = -1 and offset -0.5, so the
    // content spans -0.5..1.5 and the press point stays at 0.5. The clamp keeps the content
    // covering the whole view.
    const float offset = juce::jlimit (1.0f - zoom, 0.0f, o + (currentPoint.x - pressPoint.x) + anchor * d);

    // Each step handles only the movement since the last one, so the reference point moves on.
    pressPoint = currentPoint;
    contentRect = { offset, 0.0f, zoom, 1.0f };

    const auto w = static_cast<float> (getWidth());
    if (content != nullptr)
        content->setBounds (truncateToPixel (w * offset), 0, truncateToPixel (w * zoom), getHeight());
    // The visible part in content proportions: offset -0.5 at zoom 2 shows 0.25 to 0.75.
    visibleRangeChanged (-offset / zoom, (1.0f - offset) / zoom, anchor);
}

//==============================================================================
SampleView::SampleView (SampleControlViewDelegate* stripDelegate)
{
    window = std::make_unique<SampleWindow> (stripDelegate);
    addAndMakeVisible (*window);
    // The base view positions whatever content points to, which here is the window.
    content = window.get();
    formatManager.registerBasicFormats();
}

SampleView::~SampleView()
{
    // content is cleared before the window is destroyed, so the base view never holds a pointer to
    // a deleted window.
    content = nullptr;
    window.reset();
}

void SampleView::paint (juce::Graphics& g)
{
    if (dragOver)
        g.fillAll (juce::Colour (0x0deee2df));
}

void SampleView::zoomGestureStarted()
{
    window->strip->anchorVisible = true;
    window->strip->repaint();
}

void SampleView::zoomGestureEnded()
{
    window->strip->anchorVisible = false;
    window->strip->repaint();
}

void SampleView::visibleRangeChanged (float start, float end, float anchor)
{
    for (auto& waveform : window->waveforms)
    {
        waveform->visibleStart = start;
        waveform->visibleEnd = end;
        waveform->updateEnvelope();
        waveform->markChanged();
    }
    window->strip->anchorPosition = anchor;
    window->strip->repaint();
}

std::unique_ptr<juce::AudioFormatReader> SampleView::openReader (const juce::StringArray& files)
{
    // Dropped names come from outside: only an existing file given by a full path is opened.
    if (files.isEmpty() || ! juce::File::isAbsolutePath (files[0]))
        return {};
    const juce::File file (files[0]);
    if (! file.existsAsFile())
        return {};

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));
    if (reader == nullptr)
        return {};

    // Files that are empty, too long, have too many channels, or report a non-positive or
    // non-finite sample rate are refused.
    const bool usable = reader->lengthInSamples > 0 && reader->lengthInSamples <= maximumSampleLength && reader->numChannels > 0
                        && reader->numChannels <= maximumChannels && reader->sampleRate > 0.0 && std::isfinite (reader->sampleRate);
    if (! usable)
        return {};
    return reader;
}

bool SampleView::isInterestedInFileDrag (const juce::StringArray& files)
{
    // With no loader, every file drag is refused. The reader opened below serves only this test
    // and is closed on return.
    if (loader == nullptr)
        return false;
    const auto reader = openReader (files);
    return reader != nullptr && loader->canLoad (reader.get());
}

void SampleView::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void SampleView::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void SampleView::filesDropped (const juce::StringArray& files, int, int)
{
    if (loader != nullptr)
        if (const auto reader = openReader (files))
            loader->load (reader.get());

    // The drop highlight is cleared whether or not anything was loaded.
    dragOver = false;
    repaint();
}

void SampleView::setReversed (bool shouldBeReversed)
{
    for (auto& waveform : window->waveforms)
    {
        waveform->reversed = shouldBeReversed;
        waveform->updateEnvelope();
        waveform->markChanged();
    }
}

void SampleView::setStartPosition (float position)
{
    // A position outside the sample pins its cursor to the nearer end.
    position = clampForDrawing (position, 0.0f, 1.0f);
    window->strip->getCursor (0).position = position;
    for (auto& waveform : window->waveforms)
    {
        waveform->selectionStart = position;
        // The waveforms are repainted in the next refresh, not now.
        waveform->repaintRequested = true;
    }
    window->strip->layoutCursors();
}

void SampleView::setEndPosition (float position)
{
    position = clampForDrawing (position, 0.0f, 1.0f);
    window->strip->getCursor (1).position = position;
    for (auto& waveform : window->waveforms)
    {
        waveform->selectionEnd = position;
        waveform->repaintRequested = true;
    }
    window->strip->layoutCursors();
    window->strip->repaint();
}

void SampleView::setThirdCursorPosition (float position)
{
    position = clampForDrawing (position, 0.0f, 1.0f);
    window->strip->getCursor (2).position = position;
    window->strip->layoutCursors();
    window->strip->repaint();
}

//==============================================================================
SampleViewContainer::SampleViewContainer (ParameterUI* displayParameter, std::vector<Parameter*> extraParameters, const std::string& label)
    : UIContainer (displayParameter, label), parameters (std::move (extraParameters))
{
    wantsRefresh = true;
    // Roles without a parameter stay unbound.
    parameters.resize (parameterCount, nullptr);

    view = std::make_unique<SampleView> (this);
    addAndMakeVisible (*view);
}

SampleViewContainer::~SampleViewContainer()
{
    // Listeners are removed before the pending records and the view are destroyed.
    if (state != nullptr)
        for (auto* p : parameters)
            if (p != nullptr)
                state->removeParameterListener (juce::String (p->id), this);
    pendingValues.clear();
    view.reset();
}

void SampleViewContainer::resized()
{
    UIContainer::resized();
    // The view covers the title row too.
    const float left = getLeftMargin();
    const float top = getTopMargin();
    view->setBounds (truncateToPixel (left), truncateToPixel (top),
                     std::max (0, truncateToPixel (static_cast<float> (getWidth()) - left - getRightMargin())),
                     std::max (0, truncateToPixel (static_cast<float> (getHeight()) - top - getBottomMargin())));
}

float SampleViewContainer::mapValue (int role, float value) noexcept
{
    // Switch roles are rounded, so 0.6 becomes 1. Gain goes from dB to a linear factor, so -6
    // becomes about 0.5. Cursors and taper go from percent to a share, so 25 becomes 0.25.
    switch (role)
    {
        case Role::reverse:
        case Role::regionMode:
        case Role::regionSwitch:
            return static_cast<float> (juce::roundToInt (value));
        case Role::gain:
            return std::pow (10.0f, value * 0.05f);
        default:
            return value / 100.0f;
    }
}

void SampleViewContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    state = &tree;
    pendingValues.clear();
    for (auto* p : parameters)
        pendingValues.push_back (std::make_unique<PendingParameterValue> (p != nullptr ? p->index : -1));

    for (auto* p : parameters)
        if (p != nullptr)
            tree.addParameterListener (juce::String (p->id), this);

    for (int k = 0; k < 3; ++k)
        cursorParameters[k] = findHostParameter (tree, parameters[static_cast<size_t> (Role::firstCursor + k)]);

    for (int role = 0; role < parameterCount; ++role)
        if (auto* host = findHostParameter (tree, parameters[static_cast<size_t> (role)]))
            apply (role, mapValue (role, getHostValue (*host)));
    // This runs even when no region role is bound, so the region's visibility always matches the
    // current fields.
    updateRegion();
}

void SampleViewContainer::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Every role is checked, so a parameter bound to two roles updates both.
    for (size_t role = 0; role < parameters.size() && role < pendingValues.size(); ++role)
    {
        auto* p = parameters[role];
        if (p == nullptr || parameterID != juce::StringRef (p->id.c_str()))
            continue;
        auto& record = *pendingValues[role];
        record.value.store (mapValue (static_cast<int> (role), newValue), std::memory_order_relaxed);
        // The release store pairs with the acquire exchange in refresh, so the value stored above
        // is visible there.
        record.pending.store (true, std::memory_order_release);
    }
}

void SampleViewContainer::refresh()
{
    for (size_t role = 0; role < pendingValues.size(); ++role)
    {
        auto& record = *pendingValues[role];
        // If a role changed several times between refreshes, only the last value is applied.
        if (record.pending.exchange (false, std::memory_order_acquire))
            apply (static_cast<int> (role), record.value.load (std::memory_order_relaxed));
    }

    view->getWindow().readHeads->collectPublished();

    for (auto& waveform : view->getWindow().waveforms)
    {
        // These flags are set by the cursor setters on SampleView.
        if (waveform->repaintRequested)
        {
            waveform->repaint();
            waveform->repaintRequested = false;
        }
    }
}

void SampleViewContainer::apply (int role, float value)
{
    switch (role)
    {
        case Role::reverse:
            view->setReversed (value != 0.0f);
            break;
        case Role::gain:
            for (auto& waveform : view->getWindow().waveforms)
            {
                waveform->displayGain = value;
                waveform->markChanged();
            }
            break;
        case Role::firstCursor: view->setStartPosition (value); break;
        case Role::secondCursor: view->setEndPosition (value); break;
        case Role::thirdCursor: view->setThirdCursorPosition (value); break;
        case Role::regionMode:
            // The value has already been rounded by mapValue, so the cast only drops a zero
            // fraction.
            regionMode = static_cast<int> (value);
            updateRegion();
            break;
        case Role::regionSwitch:
            regionSwitch = static_cast<int> (value);
            updateRegion();
            break;
        case Role::regionTaper:
            regionTaper = value;
            updateRegion();
            break;
        default:
            break;
    }
}

void SampleViewContainer::updateRegion()
{
    auto& strip = *view->getWindow().strip;
    // The region and the third cursor show only when the switch is on and the mode is not 2.
    const bool shown = regionSwitch != 0 && regionMode != hiddenRegionMode;
    strip.regionVisible = shown;
    strip.getCursor (2).setVisible (shown);
    strip.repaint();
    // Only mode 0 narrows the region's top edge.
    strip.regionTaper = regionMode == 0 ? regionTaper : 0.0f;
    strip.repaint();
}

void SampleViewContainer::setCursorParameter (int role, float position)
{
    // role - firstCursor turns roles 2..4 into slots 0..2, and the factor of 100 undoes mapValue's
    // percent scaling, so 0.25 becomes 25.
    if (auto* host = cursorParameters[role - Role::firstCursor])
        gestures.assign (*host, position * 100.0f);
}

// begin also ends any gesture still open from an earlier drag.
void SampleViewContainer::cursorDragStarted (int)
{
    // One undo step per drag; the moved cursor's host gesture begins with its first move.
    gestures.begin (state);
}

void SampleViewContainer::cursorDragEnded (int)
{
    // Ends the host gestures of every cursor moved during the drag.
    gestures.end();
}

void SampleViewContainer::firstCursorMoved (float position)
{
    setCursorParameter (Role::firstCursor, position);
}

void SampleViewContainer::secondCursorMoved (float position)
{
    setCursorParameter (Role::secondCursor, position);
}

void SampleViewContainer::thirdCursorMoved (float position)
{
    setCursorParameter (Role::thirdCursor, position);
}
} // namespace kestrun
