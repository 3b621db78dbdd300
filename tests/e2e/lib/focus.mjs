// Where the keyboard focus is, as the user would see it: the focused
// element's box, whether it lies inside the window and clear of the fixed
// top block and footer, and whether a focus ring is drawn around it.
import { execFileSync } from "node:child_process";
import { Key } from "selenium-webdriver";

// One Tab stop: { name, box {left, top, right, bottom}, visible, ring, why }.
// A radio's ring and box are its card's (the radio itself is not drawn).
const REPORT = `
    const e = document.activeElement;
    if (!e || e === document.body) return { name: 'body', visible: false, ring: false, why: 'nothing focused' };
    const name = e.id ? '#' + e.id : e.tagName.toLowerCase() + (e.name ? '[name=' + e.name + ']' : '');
    const drawn = e.matches('.product-card input') ? e.nextElementSibling : e;
    const r = drawn.getBoundingClientRect();
    const box = { left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), bottom: Math.round(r.bottom) };
    const style = getComputedStyle(drawn);
    const ring = (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
    const content = document.querySelector('.content').getBoundingClientRect();
    const footer = document.querySelector('.footer').getBoundingClientRect();
    const dialog = e.closest('.modal');
    let room;
    if (dialog) room = dialog.getBoundingClientRect();
    else if (e.closest('.footer')) room = footer;
    else if (e.closest('.content')) room = { left: content.left, top: content.top, right: content.right, bottom: footer.top };
    else room = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    const inside = r.width > 0 && r.height > 0 && r.left >= room.left - 1 && r.right <= room.right + 1 &&
        r.top >= room.top - 1 && r.bottom <= room.bottom + 1;
    // The window itself never scrolls: only the content area does.
    const frameMoved = document.scrollingElement.scrollTop + document.querySelector('.app').scrollTop;
    return { name, box, visible: inside && frameMoved === 0, ring,
             why: frameMoved !== 0 ? 'the window scrolled by ' + frameMoved + ' px' :
                 inside ? '' : 'box ' + JSON.stringify(box) + ' outside ' + JSON.stringify({ top: Math.round(room.top), bottom: Math.round(room.bottom) }) };`;

export async function focusReport(app) {
    return app.driver.executeScript(REPORT);
}

export async function press(app, ...keys) {
    await app.driver.actions().sendKeys(...keys).perform();
    await app.settle();
}

export async function shiftTab(app) {
    await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    await app.settle();
}

// Tab from where the focus is until it comes back to the first stop: every
// stop on the way, in order (fails after 40).
export async function tabRound(app) {
    const stops = [];
    for (let i = 0; i < 40; i++) {
        await press(app, Key.TAB);
        const now = await focusReport(app);
        if (stops.length > 0 && now.name === stops[0].name) return stops;
        stops.push(now);
    }
    throw new Error(`the focus never came round: ${stops.map((s) => s.name).join(" ")}`);
}

// Pixels of the page's primary colour (#2563EB, the focus ring's) in a band
// of `width` pixels just outside `box` of the screenshot `file`.
export function ringPixels(file, box, width = 4) {
    const crop = `${box.right - box.left + 2 * width}x${box.bottom - box.top + 2 * width}+${box.left - width}+${box.top - width}`;
    // The box itself is blanked, so only what is drawn around it counts.
    const histogram = execFileSync(
        "convert",
        [file, "-crop", crop, "+repage", "-fill", "black", "-draw", `rectangle ${width},${width} ${width + box.right - box.left - 1},${width + box.bottom - box.top - 1}`, "-format", "%c", "histogram:info:-"],
        { encoding: "utf8" },
    );
    let count = 0;
    for (const line of histogram.split("\n")) {
        const m = line.match(/^\s*(\d+):.*#2563EB/i);
        if (m) count += Number(m[1]);
    }
    return count;
}
