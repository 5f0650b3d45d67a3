/* Router, page initialisation and the functions the updater host calls in the shell page. */

/* 1 once the host has said that the package is an executable; never set back to 0. */
var g_exefileType = 0;
/* 1 once the host has said that the updater runs in mini mode; never set back to 0. */
var g_miniType = 0;

var FADE_DURATION = 'slow';  // 600 ms out, 600 ms in

/* ---- Functions the host calls ---- */

/* setdftype('exe'|'rar', 'mini'|''): remembers the package kind and the window mode. */
function setdftype(kind, mode) {
    if (kind === 'exe') {
        g_exefileType = 1;
    }
    if (mode === 'mini') {
        g_miniType = 1;
    }
}

/* Overall progress factors and offsets per phase, for archive and executable packages. */
var PROGRESS_MAP = {
    rar: { download: [0.5, 0], unpress: [0.1, 50], install: [0.4, 60] },
    exe: { download: [0.8, 0], unpress: [0.2, 80], install: [0.4, 60] }
};

/* Converts the progress of one phase ('download', 'unpress', 'install') into the overall value. */
function overallProgress(phase, numberText) {
    var table = (g_exefileType === 1) ? PROGRESS_MAP.exe : PROGRESS_MAP.rar;
    if (!Object.prototype.hasOwnProperty.call(table, phase)) {
        return 0;
    }
    var n = parseInt(numberText, 10);
    if (isNaN(n)) {
        return 0;
    }
    var entry = table[phase];
    var scaled = n * entry[0];
    return (scaled < 0 ? Math.ceil(scaled) : Math.floor(scaled)) + entry[1];
}

/* changeDownProcress(phase, number text): shows the phase progress as overall progress. */
function changeDownProcress(phase, numberText) {
    progress(overallProgress(phase, numberText));
}

/* The text key that describes overall progress v. */
function progressTextKey(v) {
    if (g_exefileType === 1) {
        return v < 80 ? 'work_update_downloading' : 'work_update_extracting';
    }
    if (v < 50) {
        return 'work_update_downloading';
    }
    if (v < 60) {
        return 'work_update_extracting';
    }
    if (v < 100) {
        return 'work_update_installing';
    }
    return 'work_update_instalFinished';
}

/* Sets the bar and the text of the progress page; 100 completes the bar. */
function progress(v) {
    var bar = $('#work_progressbar');
    if (bar.length && bar.data('ui-progressbar')) {
        bar.progressbar('value', v);
    }
    $('#work_processText').html(getText(progressTextKey(v)));
}

/* showInfo('error', reason): fills the error page (also used for "up to date"); other types change nothing. */
function showInfo(type, reason) {
    if (type !== 'error') {
        return;
    }
    var titleKey = 'info_network_inst_error_title';
    var textKey = 'info_network_error';
    if (reason === 'post' || reason === 'download') {
        titleKey = 'info_network_error_title';
    } else if (reason === 'nodisk') {
        titleKey = 'info_network_error_title';
        textKey = 'info_local_nodisk';
    } else if (reason === 'uptodate') {
        /* The service answered and has nothing newer: no failure at all. */
        titleKey = 'info_uptodate_title';
        textKey = 'info_uptodate';
    } else if (reason === 'verify') {
        titleKey = 'info_network_error_title';
        textKey = 'info_verify_error';
    } else if (reason === 'stale') {
        /* The publisher's signed statement could not confirm that this version is current. */
        titleKey = 'info_stale_title';
        textKey = 'info_stale';
    }
    $('#info_title').html(getText(titleKey));
    $('#info').html(getText(textKey));
}

/* ---- Page initialisation ---- */

/* Every page: style the buttons first, then translate (translation replaces a button's inner
   markup, so clicks then report the button itself). */
function common_ModulInit() {
    $('button').button();
    $.i18n.properties({
        name: 'Messages',
        path: 'i18n/',
        mode: 'map',
        cache: true,
        callback: function () {
            translateElement(document.body);
        }
    });
}

function loading_ModulInit() {
    common_ModulInit();
    $('#loadingInfo').html(getText('loading_connecting'));
}

function newver_ModulInit() {
    common_ModulInit();
    $('#newver_link_ignore').hide();
    if (g_miniType === 1) {
        $('#newver_btn_update').text(getText('button_install'));
        $('#newver_text_tips').html(getText('newver_txt_install'));
    }
}

function download_ModulInit() {
    common_ModulInit();
    if (typeof initBanner === 'function') {
        initBanner();
    }
    $('#work_progressbar').progressbar({
        value: 0,
        change: function () {
            $('.progress-label').text($(this).progressbar('value') + '%');
        },
        complete: function () {
            /* The work is done: the bar gives way to the text, which progress() sets to the
               completion text, and the loading animation stops. */
            $('.progress-label').text('100%').hide();
            $('#work_progressbar').hide();
            $('.loadinglogo').addClass('finished');
            $('#progress_btn_finish').show();
        }
    });
    $('#progress_btn_finish').hide();
}

function setting_ModulInit() {
    common_ModulInit();
}

function info_ModulInit() {
    common_ModulInit();
}

/* ---- Routing ---- */

var ROUTE_INIT = {
    loading: loading_ModulInit,
    newver: newver_ModulInit,
    download: download_ModulInit,
    setting: setting_ModulInit,
    info: info_ModulInit
};

/* Loads a content page synchronously; a page that cannot be loaded gives an empty text. */
function loadPage(name) {
    var html = '';
    $.ajax({
        url: name + '.html',
        async: false,
        cache: true,
        dataType: 'text',
        success: function (data) { html = data; }
    });
    return html;
}

/* Shows the page of the current route: fade out, swap and initialise, fade in, then report the
   route name through the document title. */
function onRoute() {
    var hash = window.location.hash;
    if (typeof hash !== 'string' || hash.length <= 2) {
        return;
    }
    var name = hash.substring(2);
    if (!Object.prototype.hasOwnProperty.call(ROUTE_INIT, name)) {
        return;
    }
    var html = loadPage(name);
    var container = $('#container');
    container.fadeOut(FADE_DURATION, function () {
        container.empty().html(html);
        try {
            ROUTE_INIT[name]();
        } catch (e) {
            /* The page still reports its route, or the host would never show the window; the
               error is raised again on its own, where it does not stop the page switch. */
            window.setTimeout(function () { throw e; }, 0);
        }
        container.fadeIn(FADE_DURATION, function () {
            document.title = name;
        });
    });
}

/* Page files and scripts are plain files: ask for them without cache-busting query strings. */
$.ajaxSetup({ cache: true });

$(function () {
    var routes = {};
    $.each(ROUTE_INIT, function (name) {
        routes['/' + name] = onRoute;
    });
    Router(routes).init();
});
