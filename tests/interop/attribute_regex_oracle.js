// Whole-text matching of an attribute expression as a JavaScript engine does it: argument 1 is the
// expression, every further argument a text; prints one line "1" (matches) or "0" per text.
'use strict';
const [expression, ...texts] = process.argv.slice(2);
const pattern = new RegExp('^(?:' + expression + ')$');
for (const text of texts) process.stdout.write((pattern.test(text) ? '1' : '0') + '\n');
