/*
 * Lays out a page's items: the constructor derives a natural size from the rows' weights, and
 * resized scales each item by the page size over that natural size. Items go left to right in
 * vector order; a change of row restarts at the anchor item's x and bottom.
 */
#include "ui/framework/Page.h"

#include "ui/framework/Section.h"

#include <algorithm>
#include <map>

namespace kestrun
{
Page::Page (std::vector<PageItem> pageItems, const std::string& pageName)
    : items (std::move (pageItems)), name (pageName)
{
    std::map<int, float> rowWidths;
    std::map<int, float> rowHeights;
    for (const auto& item : items)
    {
        if (item.section != nullptr)
            addAndMakeVisible (item.section);

        rowWidths[item.row] += item.widthWeight;
        // try_emplace keeps a row's first height weight and later items can only lower it, so a
        // row with weights 2 and 1 counts as 1.
        auto [height, inserted] = rowHeights.try_emplace (item.row, item.heightWeight);
        if (! inserted)
            height->second = std::min (height->second, item.heightWeight);
    }

    for (const auto& [row, rowWidth] : rowWidths)
        naturalWidth = std::max (naturalWidth, rowWidth);
    for (const auto& [row, rowHeight] : rowHeights)
        naturalHeight += rowHeight;
}

Page::~Page() = default;

void Page::resized()
{
    const auto pageWidth = static_cast<float> (getWidth());
    const auto pageHeight = static_cast<float> (getHeight());

    // A new row starts under the anchor item it names, at the anchor's x.
    std::vector<float> itemX (items.size(), 0.0f);
    std::vector<float> itemBottom (items.size(), 0.0f);
    float x = 0.0f;
    float y = 0.0f;
    int currentRow = 0;

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        if (item.row != currentRow)
        {
            currentRow = item.row;
            // The anchor is clamped to 0..i; when it equals i there is no earlier item to hang
            // from, so the row starts at x 0 and keeps the current y.
            const auto anchor = static_cast<size_t> (std::clamp (item.anchor, 0, static_cast<int> (i)));
            x = anchor < i ? itemX[anchor] : 0.0f;
            y = anchor < i ? itemBottom[anchor] : y;
        }

        // Example: width weights 1 and 3 with naturalWidth 4 on a 400-pixel page give widths 100
        // and 300.
        const float w = naturalWidth > 0.0f ? pageWidth * item.widthWeight / naturalWidth : 0.0f;
        const float h = naturalHeight > 0.0f ? pageHeight * item.heightWeight / naturalHeight : 0.0f;
        if (item.section != nullptr)
            item.section->setBounds (static_cast<int> (x), static_cast<int> (y), static_cast<int> (w), static_cast<int> (h));

        itemX[i] = x;
        itemBottom[i] = y + h;
        x += w;
    }
}
} // namespace kestrun
