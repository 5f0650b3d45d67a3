/* Message lookup and translation of the elements that carry a "trans" attribute. */

/* The text of a message key from the loaded bundle; a key the bundle lacks yields the key itself. */
function getText(key) {
    var map = (window.jQuery && jQuery.i18n) ? jQuery.i18n.map : null;
    if (map && Object.prototype.hasOwnProperty.call(map, key) && typeof map[key] === 'string') {
        return map[key];
    }
    return key;
}

/* Fills the element and every descendant that has a "trans" attribute with its text:
   the value of inputs, selects and text areas, the plain text of buttons (which replaces
   any inner markup), the inner HTML of everything else. */
function translateElement(root) {
    // eslint-disable-next-line es-x/no-array-prototype-find, es-x/no-iterator-prototype-find -- jQuery's find
    $(root).find('[trans]').addBack('[trans]').each(function () {
        var el = $(this);
        var text = getText(el.attr('trans'));
        var tag = this.tagName.toLowerCase();
        if (tag === 'input' || tag === 'select' || tag === 'textarea') {
            el.val(text);
        } else if (tag === 'button') {
            el.text(text);
        } else {
            el.html(text);
        }
    });
}
