/* Banner rotator of the progress page: four slides, one every five seconds, paused while hovered. */

var BANNER_SLIDES = 4;
var BANNER_PERIOD_MS = 5000;
var BANNER_FADE_MS = 500;
var g_bannerIndex = 0;
var g_bannerTimer = window.g_bannerTimer || null;  // kept when the page loads this file again

/* Brings slide i (wrapped into 0..3) to the front with an opacity animation. */
function showBanner(i) {
    g_bannerIndex = ((i % BANNER_SLIDES) + BANNER_SLIDES) % BANNER_SLIDES;
    var items = $('#banner_list li');
    items.stop(true, true).css('z-index', 1);
    items.eq(g_bannerIndex).css({ 'z-index': 2, opacity: 0 }).animate({ opacity: 1 }, BANNER_FADE_MS);
}

function startBannerTimer() {
    stopBannerTimer();
    g_bannerTimer = window.setInterval(function () { showBanner(g_bannerIndex + 1); }, BANNER_PERIOD_MS);
}

function stopBannerTimer() {
    if (g_bannerTimer !== null) {
        window.clearInterval(g_bannerTimer);
        g_bannerTimer = null;
    }
}

/* Starts the rotation at slide 0. Calling it again (the progress page shown once more) restarts
   it instead of adding a second timer. */
function initBanner() {
    showBanner(0);
    startBannerTimer();
    $('#banner_list li').off('.banner')
        .on('mouseenter.banner', stopBannerTimer)
        .on('mouseleave.banner', startBannerTimer);
    $('#preleft').off('.banner').on('click.banner', function () { showBanner(g_bannerIndex - 1); return false; });
    $('#preright').off('.banner').on('click.banner', function () { showBanner(g_bannerIndex + 1); return false; });
}
