// The installer's routes that need more than a file: the update check, the two package
// downloads and the packages by name, answered from the tree that `norvane-release publish`
// keeps live, with the statuses and texts of `norvane-release serve`. A request reads the one tree it began on, through the
// link resolved once, so a publish that switches meanwhile never shows it half of each. One rule
// differs from serve's: JSON.parse here reads at most 31 levels of nesting, serve's reader 64.

import fs from 'fs';

// The deepest JSON.parse of this njs reads.
const maxNesting = 31;

// What the update check of this request asked for, for the access log: each request runs in a
// copy of this module of its own.
let asked = {};

function answer(r, status, text, type) {
    r.headersOut['Content-Type'] = type;
    r.return(status, text);
}

function refuse(r, status, reason) {
    answer(r, status, reason + '\n', 'text/plain; charset=utf-8');
}

function owns(object, name) {
    return Object.prototype.hasOwnProperty.call(object, name);
}

/** Fails with what of the live tree could not be read, for the error log. */
function treeFailure(what, cause) {
    return new Error(what + ': ' + cause.message);
}

/** A file of the live tree as text. */
function readTreeFile(file, folder) {
    let real;

    try {
        real = fs.realpathSync(file);
    } catch (e) {
        throw treeFailure('cannot read ' + file, e);
    }

    // Publish writes no link into a tree, and names no file outside it: one found there was
    // planted, and is refused as serve refuses it.
    if (real !== file || real.indexOf(folder + '/') !== 0)
        throw new Error('refuses ' + file + ': it leads outside the tree or through a link');

    try {
        return fs.readFileSync(real, 'utf8');
    } catch (e) {
        throw treeFailure('cannot read ' + file, e);
    }
}

/** The live tree as this request found it, and what it offers. */
function liveTree(r) {
    const folder = r.variables.realpath_root;

    if (folder === undefined || folder === '')
        throw new Error('no tree is live: ' + r.variables.document_root + ' leads nowhere');

    const file = folder + '/site.json';
    const text = readTreeFile(file, folder);
    let index;

    try {
        index = JSON.parse(text);
    } catch (e) {
        throw treeFailure(file + ' is not the index publish writes', e);
    }

    const members = ['products', 'platforms', 'releases'];

    for (let i = 0; i < members.length; ++i) {
        if (index === null || typeof index[members[i]] !== 'object' || index[members[i]] === null)
            throw new Error(file + ' is not the index publish writes: it has no ' + members[i]);
    }

    return { folder: folder, index: index };
}

/** Whether the bytes are UTF-8 as the standard has it: no overlong form, no surrogate, nothing
    beyond U+10FFFF and no sequence cut short. JSON.parse here reads any bytes as some text; the
    service's reader takes UTF-8 alone. */
function isUtf8(bytes) {
    for (let i = 0; i < bytes.length;) {
        const lead = bytes[i++];
        let following = 0;
        let low = 0x80;
        let high = 0xbf;

        if (lead < 0x80)
            continue;

        if (lead >= 0xc2 && lead <= 0xdf) {
            following = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            following = 2;
            low = lead === 0xe0 ? 0xa0 : 0x80;
            high = lead === 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            following = 3;
            low = lead === 0xf0 ? 0x90 : 0x80;
            high = lead === 0xf4 ? 0x8f : 0xbf;
        } else {
            return false;
        }

        for (; following > 0; --following, low = 0x80, high = 0xbf) {
            if (i >= bytes.length || bytes[i] < low || bytes[i] > high)
                return false;

            ++i;
        }
    }

    return true;
}

/** How many members the text's objects have, counted as written, or -1 when it nests deeper
    than maxNesting, writes a number as standard JSON does not (01, 1., .5) or an integer beyond
    64 bits, or escapes half a surrogate pair: what JSON.parse here takes, and the service's
    reader refuses. Any text ends the count; JSON.parse judges the rest. */
function countWrittenMembers(text) {
    let members = 0;
    let depth = 0;

    for (let i = 0; i < text.length; ++i) {
        const c = text[i];

        if (c === '"') {
            for (++i; i < text.length && text[i] !== '"'; ++i) {
                if (text[i] !== '\\')
                    continue;

                const escape = text.substring(i, i + 12);

                if (/^\\u[dD][89abAB]/.test(escape)) {
                    if (!/^\\u[dD][89abAB][0-9a-fA-F]{2}\\u[dD][c-fC-F][0-9a-fA-F]{2}$/.test(escape))
                        return -1;

                    i += 11;
                } else if (/^\\u[dD][c-fC-F]/.test(escape)) {
                    return -1;
                } else {
                    ++i;
                }
            }
        } else if (c === '{' || c === '[') {
            if (++depth > maxNesting)
                return -1;
        } else if (c === '}' || c === ']') {
            --depth;
        } else if (c === ':') {
            ++members;
        } else if (c === '-' || c === '+' || c === '.' || (c >= '0' && c <= '9')) {
            let end = i + 1;

            while (end < text.length && '0123456789.eE+-'.indexOf(text[end]) >= 0)
                ++end;

            const number = text.substring(i, end);
            i = end - 1;

            if (!/^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?$/.test(number))
                return -1;

            if (number.search(/[.eE]/) < 0) {
                const digits = number.replace('-', '');
                const limit = number[0] === '-' ? '9223372036854775808' : '9223372036854775807';

                if (digits.length > limit.length || (digits.length === limit.length && digits > limit))
                    return -1;
            }
        }
    }

    return members;
}

/** How many members the parsed value's objects have, or -1 when a name is empty, a text holds
    a zero character or a number is beyond a double. */
function countParsedMembers(value) {
    if (typeof value === 'string')
        return value.indexOf('\0') < 0 ? 0 : -1;

    if (typeof value === 'number')
        return isFinite(value) ? 0 : -1;

    if (value === null || typeof value !== 'object')
        return 0;

    const items = Array.isArray(value) ? value : [];
    const names = Array.isArray(value) ? [] : Object.keys(value);
    let members = names.length;

    for (let i = 0; i < names.length; ++i) {
        if (names[i] === '' || names[i].indexOf('\0') >= 0)
            return -1;

        items.push(value[names[i]]);
    }

    for (let i = 0; i < items.length; ++i) {
        const inner = countParsedMembers(items[i]);

        if (inner < 0)
            return -1;

        members += inner;
    }

    return members;
}

/** The body as an object, read by the service's rules for standard JSON: nothing given twice
    in one object (a member lost to a later one of its name shows as one member fewer), no empty
    name, no zero character, integers within 64 bits, numbers within a double, nesting at most
    maxNesting deep, UTF-8 alone. Null for anything else. */
function jsonObjectBody(r) {
    // An empty body comes as a buffer that holds no memory, which cannot be read as text.
    const bytes = r.requestBuffer === undefined || r.requestBuffer.length === 0 ? null : r.requestBuffer;

    if (bytes !== null && !isUtf8(bytes))
        return null;

    const text = bytes === null ? '' : bytes.toString();
    const written = countWrittenMembers(text);
    let parsed;

    if (written < 0)
        return null;

    try {
        parsed = JSON.parse(text);
    } catch (e) {
        return null;
    }

    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed))
        return null;

    return countParsedMembers(parsed) === written ? parsed : null;
}

/** A member as the service reads it as text: a string; anything else reads as missing. */
function textOf(value) {
    return typeof value === 'string' ? value : '';
}

/** The access log's variables: a member of the update check that is a string, or "-", as
    nginx logs a value nobody gave. */
function loggedText(value) {
    return typeof value === 'string' ? value : '-';
}

function askedProduct(r) {
    return loggedText(asked.product);
}

function askedPlatform(r) {
    return loggedText(asked.platform);
}

function askedChannel(r) {
    return loggedText(asked.channel);
}

/** The platform whose download value the text is, or null. */
function platformOfDownloadValue(index, value) {
    const platforms = Object.keys(index.platforms);

    for (let i = 0; i < platforms.length; ++i)
        if (index.platforms[platforms[i]] === value)
            return platforms[i];

    return null;
}

/** The offer of a table of offers by product and platform, or null. */
function offered(offers, product, platform) {
    const releases = owns(offers, product) ? offers[product] : {};
    return owns(releases, platform) ? releases[platform] : null;
}

/** What an update check on the channel gets: the channel's own offer, or the stable one. A
    channel this tree does not know reads as the stable channel. */
function offerFor(index, product, platform, channel) {
    const channels = owns(index, 'channels') ? index.channels : {};
    const own = channel !== 'stable' && owns(channels, channel)
        ? offered(channels[channel], product, platform) : null;
    return own !== null ? own : offered(index.releases, product, platform);
}

/** Every release an offer of any channel makes, as its own release or its rollout: what a
    Premium download and a package by name may send. */
function everyOffered(index) {
    const tables = [index.releases];
    const found = [];

    if (owns(index, 'channels'))
        Object.keys(index.channels).forEach(function (channel) { tables.push(index.channels[channel]); });

    tables.forEach(function (table) {
        Object.keys(table).forEach(function (product) {
            Object.keys(table[product]).forEach(function (platform) {
                const offer = table[product][platform];
                found.push({ product: product, platform: platform, version: offer.version, package: offer.package });

                if (owns(offer, 'rollout'))
                    found.push({ product: product, platform: platform, version: offer.rollout.version,
                                 package: offer.rollout.package });
            });
        });
    });

    return found;
}

/** Hands the package file to nginx's own file serving, in the tree the request began on, by
    how long caches may keep the answer: 'immutable', 'revalidated' or 'uncached'. */
function sendPackage(r, tree, release, lifetime) {
    const name = tree.folder.substring(tree.folder.lastIndexOf('/') + 1);
    r.internalRedirect('/published/' + lifetime + '/' + name + '/' + release.package);
}

/** The Expires of an answer kept for ever (a year, as its Cache-Control gives it), for a cache
    that reads no Cache-Control. */
function aYearOn(r) {
    return new Date(Date.now() + 365 * 86400 * 1000).toUTCString();
}

/** Header filter of the answers that caches may keep: one that is an error is kept by none.
    nginx turns a package's answer to one (a range past its end) after the location's lifetime
    went on it. */
function keepNoError(r) {
    if (r.status >= 400) {
        r.headersOut['Cache-Control'] = 'no-store';
        delete r.headersOut['Expires'];
    }
}

function updateCheck(r) {
    if (r.method !== 'POST')
        return r.return(404);

    const body = jsonObjectBody(r);

    if (body === null)
        return refuse(r, 400, 'The request body must be a JSON object.');

    asked = body;
    const product = textOf(body.product);
    const platform = textOf(body.platform);
    const tree = liveTree(r);

    if (!owns(tree.index.products, product))
        return refuse(r, 400, 'Unknown product: ' + product);

    if (!owns(tree.index.platforms, platform))
        return refuse(r, 400, 'Unknown platform: ' + platform);

    const release = offerFor(tree.index, product, platform, textOf(body.channel));

    if (release === null)
        return refuse(r, 404, 'No release of ' + product + ' for ' + platform + '.');

    answer(r, 200, readTreeFile(tree.folder + '/' + release.envelope, tree.folder), 'application/json');
}

function openDownload(r) {
    if (r.method !== 'GET' && r.method !== 'HEAD')
        return r.return(404);

    const tree = liveTree(r);
    const values = r.args.platform;
    const platform = platformOfDownloadValue(tree.index, Array.isArray(values) ? values[0] : values);

    if (platform === null)
        return refuse(r, 400, 'The platform must be windows or mac.');

    const product = tree.index.openDownload;
    const release = offered(tree.index.releases, product, platform);

    if (release === null)
        return refuse(r, 404, 'No ' + tree.index.products[product] + ' package for ' + platform + '.');

    sendPackage(r, tree, release, 'revalidated');
}

function versionedDownload(r) {
    if (r.method !== 'POST')
        return r.return(404);

    const body = jsonObjectBody(r);

    if (body === null)
        return refuse(r, 400, 'The request body must be a JSON object.');

    const tree = liveTree(r);
    const platform = platformOfDownloadValue(tree.index, textOf(body.platform));
    const version = textOf(body.version);

    if (platform === null)
        return refuse(r, 400, 'The platform must be windows or mac.');

    if (version === '')
        return refuse(r, 400, 'The request names no version.');

    const product = tree.index.versionedDownload;
    const ofTheEdition = everyOffered(tree.index).filter(function (offer) {
        return offer.product === product && offer.platform === platform;
    });
    // Whatever a channel or a rollout offers of the edition may be downloaded by its version.
    const asked = ofTheEdition.find(function (offer) { return offer.version === version; });

    if (asked !== undefined)
        return sendPackage(r, tree, asked, 'uncached');

    const stable = offered(tree.index.releases, product, platform);
    const current = stable !== null ? stable : ofTheEdition[0];

    if (current === undefined)
        return refuse(r, 404, 'No ' + tree.index.products[product] + ' package for ' + platform + '.');

    refuse(r, 409, 'Version ' + version + ' is no longer offered; the current one is ' + current.version + '.');
}

/** A package by its file name, whole or a range of it, as the signed payload names its path:
    only a package the tree offers. */
function packageByName(r) {
    if (r.method !== 'GET' && r.method !== 'HEAD')
        return r.return(404);

    const tree = liveTree(r);
    const name = r.variables.package_file;
    const asked = everyOffered(tree.index).find(function (offer) { return offer.package === 'packages/' + name; });

    if (asked !== undefined)
        return sendPackage(r, tree, asked, 'immutable');

    refuse(r, 404, 'No package ' + name + '.');
}

/** The handler, whose failures (a tree that cannot be read, say) the error log names with this
    file, the handler and what failed, and that answers them 500 with a line of reason. */
function reporting(name, handler) {
    return function (r) {
        try {
            handler(r);
        } catch (e) {
            r.error('norvane-release.js: ' + name + ': ' + e.message);
            refuse(r, 500, 'The release service cannot read its live tree.');
        }
    };
}

export default {
    updateCheck: reporting('updateCheck', updateCheck),
    openDownload: reporting('openDownload', openDownload),
    versionedDownload: reporting('versionedDownload', versionedDownload),
    packageByName: reporting('packageByName', packageByName),
    aYearOn, keepNoError, askedProduct, askedPlatform, askedChannel
};
