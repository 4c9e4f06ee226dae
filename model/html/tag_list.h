// The one table of HTML tag classes: every row becomes the class RZHTML_<tag>2 in
// model/html/tags.h and one entry of zorbel::HTMLTagClasses(). Nothing but the preprocessor
// reads this file.
//
// Columns of X(tag, kind, text, ws, shape, args):
//   kind   0 end tag required, 1 end tag optional, 2 void (RZHTML_ElementType<kind>)
//   text   1 when the element may hold text (mayContainText)
//   ws     1 when whitespace inside is kept verbatim (keepWhitespace)
//   shape  PLAIN: the class is generated from the row alone;
//          OWN: the class has attribute members or constructors of its own and is
//          written out by hand in tags.h (the row still fixes its kind and flags)
//   args   the constructor arguments the tag table of the HTML grammar builds with
#pragma once

// clang-format off
#define ZORBEL_HTML_TAG_LIST(X)                                   \
    X(a,          0, 1, 0, OWN,   ())                        \
    X(abbr,       0, 1, 0, PLAIN, ())                        \
    X(acronym,    0, 1, 0, PLAIN, ())                        \
    X(address,    0, 1, 0, PLAIN, ())                        \
    X(area,       2, 0, 0, PLAIN, ())                        \
    X(article,    0, 1, 0, PLAIN, ())                        \
    X(aside,      0, 1, 0, PLAIN, ())                        \
    X(audio,      0, 1, 0, PLAIN, ())                        \
    X(b,          0, 1, 0, PLAIN, ())                        \
    X(base,       2, 0, 0, PLAIN, ())                        \
    X(bdi,        0, 1, 0, PLAIN, ())                        \
    X(bdo,        0, 1, 0, PLAIN, ())                        \
    X(big,        0, 1, 0, PLAIN, ())                        \
    X(blockquote, 0, 1, 0, PLAIN, ())                        \
    X(body,       0, 1, 0, PLAIN, ())                        \
    X(br,         2, 0, 0, PLAIN, ())                        \
    X(button,     0, 1, 0, PLAIN, ())                        \
    X(canvas,     0, 0, 0, PLAIN, ())                        \
    X(caption,    0, 1, 0, PLAIN, ())                        \
    X(cite,       0, 1, 0, PLAIN, ())                        \
    X(code,       0, 1, 0, PLAIN, ())                        \
    X(col,        2, 0, 0, PLAIN, ())                        \
    X(colgroup,   1, 1, 0, PLAIN, ())                        \
    X(datalist,   0, 0, 0, PLAIN, ())                        \
    X(dd,         1, 1, 0, PLAIN, ())                        \
    X(del,        0, 1, 0, PLAIN, ())                        \
    X(details,    0, 1, 0, PLAIN, ())                        \
    X(dfn,        0, 1, 0, PLAIN, ())                        \
    X(dialog,     0, 1, 0, PLAIN, ())                        \
    X(div,        0, 1, 0, OWN,   ("", false))               \
    X(dl,         0, 0, 0, PLAIN, ())                        \
    X(dt,         1, 1, 0, PLAIN, ())                        \
    X(em,         0, 1, 0, PLAIN, ())                        \
    X(embed,      2, 0, 0, PLAIN, ())                        \
    X(fieldset,   0, 1, 0, PLAIN, ())                        \
    X(figcaption, 0, 1, 0, PLAIN, ())                        \
    X(footer,     0, 1, 0, PLAIN, ())                        \
    X(form,       0, 1, 0, OWN,   ("", "POST"))              \
    X(frame,      2, 0, 0, PLAIN, ())                        \
    X(frameset,   0, 0, 0, PLAIN, ())                        \
    X(h1,         0, 1, 0, PLAIN, ())                        \
    X(h2,         0, 1, 0, PLAIN, ())                        \
    X(h3,         0, 1, 0, PLAIN, ())                        \
    X(h4,         0, 1, 0, PLAIN, ())                        \
    X(h5,         0, 1, 0, PLAIN, ())                        \
    X(h6,         0, 1, 0, PLAIN, ())                        \
    X(head,       0, 0, 0, PLAIN, ())                        \
    X(header,     0, 1, 0, PLAIN, ())                        \
    X(hgroup,     0, 1, 0, PLAIN, ())                        \
    X(hr,         2, 0, 0, PLAIN, ())                        \
    X(html,       0, 0, 0, PLAIN, ())                        \
    X(i,          0, 1, 0, PLAIN, ())                        \
    X(iframe,     0, 1, 0, OWN,   ("", "", "", ""))          \
    X(img,        2, 0, 0, OWN,   ("", "", ""))              \
    X(input,      2, 0, 0, PLAIN, ())                        \
    X(ins,        0, 1, 0, PLAIN, ())                        \
    X(kbd,        0, 1, 0, PLAIN, ())                        \
    X(keygen,     2, 0, 0, PLAIN, ())                        \
    X(label,      0, 1, 0, PLAIN, ())                        \
    X(legend,     0, 1, 0, PLAIN, ())                        \
    X(li,         1, 1, 0, PLAIN, ())                        \
    X(link,       2, 0, 0, OWN,   (""))                      \
    X(main,       0, 1, 0, PLAIN, ())                        \
    X(map,        0, 0, 0, PLAIN, ())                        \
    X(mark,       0, 1, 0, PLAIN, ())                        \
    X(menu,       0, 0, 0, PLAIN, ())                        \
    X(menuitem,   0, 0, 0, PLAIN, ())                        \
    X(meta,       2, 0, 0, OWN,   (""))                      \
    X(meter,      0, 0, 0, PLAIN, ())                        \
    X(nav,        0, 1, 0, PLAIN, ())                        \
    X(noframes,   0, 1, 0, PLAIN, ())                        \
    X(noscript,   0, 1, 0, PLAIN, ())                        \
    X(object,     0, 0, 0, PLAIN, ())                        \
    X(ol,         0, 0, 0, PLAIN, ())                        \
    X(optgroup,   0, 0, 0, PLAIN, ())                        \
    X(option,     1, 1, 0, OWN,   ("", "", false))           \
    X(output,     0, 0, 0, PLAIN, ())                        \
    X(p,          1, 1, 0, PLAIN, ())                        \
    X(param,      2, 0, 0, PLAIN, ())                        \
    X(pre,        0, 1, 1, PLAIN, ())                        \
    X(progress,   0, 0, 0, PLAIN, ())                        \
    X(q,          0, 1, 0, PLAIN, ())                        \
    X(rp,         0, 1, 0, PLAIN, ())                        \
    X(rt,         0, 1, 0, PLAIN, ())                        \
    X(ruby,       0, 1, 0, PLAIN, ())                        \
    X(s,          0, 1, 0, PLAIN, ())                        \
    X(samp,       0, 1, 0, PLAIN, ())                        \
    X(script,     0, 0, 0, OWN,   ())                        \
    X(section,    0, 1, 0, PLAIN, ())                        \
    X(select,     0, 0, 0, OWN,   ("", ""))                  \
    X(small,      0, 1, 0, PLAIN, ())                        \
    X(source,     2, 0, 0, PLAIN, ())                        \
    X(span,       0, 1, 0, PLAIN, ())                        \
    X(strong,     0, 1, 0, PLAIN, ())                        \
    X(style,      0, 0, 0, OWN,   ())                        \
    X(sub,        0, 1, 0, PLAIN, ())                        \
    X(summary,    0, 1, 0, PLAIN, ())                        \
    X(sup,        0, 1, 0, PLAIN, ())                        \
    X(table,      0, 0, 0, PLAIN, ())                        \
    X(tbody,      0, 0, 0, PLAIN, ())                        \
    X(td,         1, 1, 0, PLAIN, ())                        \
    X(textarea,   0, 1, 0, PLAIN, ())                        \
    X(tfoot,      1, 1, 0, PLAIN, ())                        \
    X(th,         1, 1, 0, PLAIN, ())                        \
    X(thead,      1, 1, 0, PLAIN, ())                        \
    X(time,       0, 1, 0, PLAIN, ())                        \
    X(title,      0, 1, 0, OWN,   ())                        \
    X(tr,         1, 1, 0, PLAIN, ())                        \
    X(track,      2, 0, 0, PLAIN, ())                        \
    X(tt,         0, 0, 0, PLAIN, ())                        \
    X(u,          0, 1, 0, PLAIN, ())                        \
    X(ul,         0, 0, 0, PLAIN, ())                        \
    X(var,        0, 1, 0, PLAIN, ())                        \
    X(video,      0, 1, 0, PLAIN, ())                        \
    X(wbr,        2, 0, 0, PLAIN, ())
// clang-format on
