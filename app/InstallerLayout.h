#pragma once

/** Where the installer view puts each control in its fixed area: the one statement of its
    layout, which the view's resized() applies and the window tests click by. */
namespace nv::layout
{
/** A control's rectangle, in the view's pixels from its top left corner. */
struct Box
{
    int x, y, width, height;

    constexpr int centreX() const { return x + width / 2; }
    constexpr int centreY() const { return y + height / 2; }
};

constexpr int viewWidth = 650, viewHeight = 570;

constexpr Box brand { 28, 22, 580, 32 };
constexpr Box title { 28, 62, 590, 30 };
/** The line between the header and the rest, painted by the view itself. */
constexpr Box divider { 28, 108, 594, 1 };
constexpr Box description { 28, 125, 594, 65 };
constexpr Box editionBox { 28, 205, 220, 34 };
constexpr Box editionLine { 265, 205, 355, 34 };
constexpr Box progressBar { 28, 279, 458, 26 };
constexpr Box cancelButton { 502, 275, 120, 34 };
constexpr Box checkButton { 28, 345, 230, 40 };
constexpr Box installButton { 274, 345, 348, 40 };
constexpr Box status { 28, 407, 594, 90 };
constexpr Box saveLogButton { 28, 514, 210, 30 };

// Shown only in the states after the first, below the edition's row and in the bottom row.
constexpr Box betaToggle { 28, 245, 220, 25 };
constexpr Box releaseSummary { 265, 245, 357, 25 };
constexpr Box whatsNewButton { 254, 514, 156, 30 };
/** Shown once an action beyond installing applies to the chosen edition. */
constexpr Box moreButton { 426, 514, 196, 30 };
/** Where a panel covers the middle of the view while it is open: the release notes, the actions
    beyond installing, and each one's confirmation. */
constexpr Box panel { 28, 125, 594, 372 };
/** In the actions' panel: a list's first choice, each next one a step below it; a confirmation's
    one choice; the button that closes either. */
constexpr Box panelFirstChoice { 48, 229, 340, 34 };
constexpr int panelChoiceStep = 44;
constexpr Box panelConfirm { 242, 443, 200, 34 };
constexpr Box panelClose { 452, 443, 150, 34 };
} // namespace nv::layout
