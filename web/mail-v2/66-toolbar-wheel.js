// The reader's toolbar keeps one row that scrolls sideways in a narrow reader (see the style sheet). A mouse
// wheel turns only up and down, so over that row it moves the row; once the row is at its end, or where it
// fits, the wheel scrolls the reader as usual.

const WHEEL_LINE_PX = 16;

function scrollRowSideways(event) {
  if (event.ctrlKey || event.deltaX !== 0) return;
  const row = event.currentTarget;
  const before = row.scrollLeft;
  row.scrollLeft += event.deltaMode === WheelEvent.DOM_DELTA_LINE ? event.deltaY * WHEEL_LINE_PX : event.deltaY;
  if (row.scrollLeft !== before) event.preventDefault();
}

whenBinding(() => {
  document.querySelector('.reader-toolbar')?.addEventListener('wheel', scrollRowSideways, { passive: false });
});
