<?php
// Batch download: answers the ".bz2" copies named in one request back to back.
//
// Request: POST, form field "files" = bzip2 of the names joined by "*". Each name is a path
// relative to this script's folder, "\" or "/" as separators, ending in ".bz2".
// Reply: the named files' bytes in request order with nothing between them. For the first name
// that cannot be served the reply carries "Missing " + that name instead and ends there.
//
// Names are outside input: only regular files inside this folder tree are served, after the path
// is resolved (links pointing elsewhere are refused); request size, unpacked size, the number of
// names and the reply's size are capped, and files are streamed, never loaded whole. The launcher
// keeps its batches below these caps (listformat::BatchCaps; its largest reply is 18 MiB plus one
// entry of at most 9 MiB): lower none of them.

const ORV_MAX_PACKED = 1048576;     // bytes of bzip2 data in "files"
const ORV_MAX_UNPACKED = 16777216;  // bytes of the unpacked name list
const ORV_MAX_NAMES = 100000;
const ORV_MAX_REPLY = 33554432;     // bytes of one reply: nginx takes it off the worker whole
const ORV_BLOCK = 65536;

// The unpacked name list, or null when the data is not one bzip2 stream within the caps.
function orv_unpack_names(string $packed): ?string
{
    if ($packed === '' || strlen($packed) > ORV_MAX_PACKED) {
        return null;
    }
    // bzdecompress and the bzip2.decompress filter both expand a few hundred bytes to gigabytes
    // in one call, past any cap checked afterwards; bzread stops at the length it is asked for.
    // bzopen reads files only, so the data goes through a temporary file.
    $tmp = tmpfile();
    $path = $tmp === false ? null : (stream_get_meta_data($tmp)['uri'] ?? null);
    if ($path === null || fwrite($tmp, $packed) !== strlen($packed) || !fflush($tmp)) {
        orv_fail_unpacking();
    }
    $bz = @bzopen($path, 'r');
    if ($bz === false) {
        orv_fail_unpacking();
    }
    $out = '';
    do {
        $piece = @bzread($bz, ORV_BLOCK);
        if ($piece === false || bzerrno($bz) !== 0) {
            $out = null;  // not bzip2, or damaged
            break;
        }
        $out .= $piece;
        if (strlen($out) > ORV_MAX_UNPACKED) {
            $out = null;
            break;
        }
    } while ($piece !== '');
    bzclose($bz);
    fclose($tmp);
    return $out === '' ? null : $out;
}

// The server cannot unpack anything: every batch would fail, so the operator must see why.
function orv_fail_unpacking(): void
{
    error_log('download.php: cannot write and read a temporary file in ' . sys_get_temp_dir()
        . ' (it must be writable and inside open_basedir)');
    http_response_code(500);
    header('Content-Type: text/plain');
    echo 'Server error';
    exit;
}

// The resolved path of a servable file for one requested name, or null.
function orv_resolve(string $root, string $name): ?string
{
    if ($name === '' || strlen($name) > 4096) {
        return null;
    }
    if (preg_match('/[\x00-\x1f\x7f]/', $name) || strpos($name, ':') !== false) {
        return null;  // control characters; drive letters and alternate streams
    }
    if (substr($name, -4) !== '.bz2') {
        return null;
    }
    $rel = str_replace('\\', '/', $name);
    if ($rel[0] === '/') {
        return null;  // absolute or UNC
    }
    foreach (explode('/', $rel) as $part) {
        if ($part === '' || $part === '.' || $part === '..') {
            return null;
        }
    }
    $full = realpath($root . '/' . $rel);
    if ($full === false || strncmp($full, $root . DIRECTORY_SEPARATOR, strlen($root) + 1) !== 0) {
        return null;
    }
    if (!is_file($full) || !is_readable($full)) {
        return null;
    }
    return $full;
}

function orv_download_main(): void
{
    if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST' || !isset($_POST['files'])
        || !is_string($_POST['files'])) {
        http_response_code(400);
        header('Content-Type: text/plain');
        echo 'Bad request';
        return;
    }
    $list = orv_unpack_names($_POST['files']);
    if ($list === null) {
        http_response_code(400);
        header('Content-Type: text/plain');
        echo 'Bad request';
        return;
    }
    $names = explode('*', $list, ORV_MAX_NAMES + 1);
    if (count($names) > ORV_MAX_NAMES) {
        http_response_code(400);
        header('Content-Type: text/plain');
        echo 'Too many names';
        return;
    }

    $root = realpath(__DIR__);
    // Resolve everything first so the reply can announce its length: a reply cut short on the
    // way is then a transfer error for the client, not a shorter body.
    $plan = [];
    $missing = null;
    $length = 0;
    foreach ($names as $name) {
        $full = orv_resolve($root, $name);
        $size = $full === null ? false : filesize($full);
        if ($size === false) {
            $missing = 'Missing ' . $name;
            $length += strlen($missing);
            break;
        }
        $plan[] = [$full, $size];
        $length += $size;
    }
    if ($length > ORV_MAX_REPLY) {
        // No launcher asks for this much; a reply that nginx cannot buffer whole would tie this
        // worker to the pace of whoever reads it.
        http_response_code(400);
        header('Content-Type: text/plain');
        echo 'Reply too large';
        return;
    }

    set_time_limit(0);
    header('Content-Type: application/octet-stream');
    header('X-Content-Type-Options: nosniff');
    header('Cache-Control: no-store');
    header('Content-Length: ' . $length);
    foreach ($plan as [$full, $size]) {
        $fp = fopen($full, 'rb');
        if ($fp === false) {
            return;  // the announced length is not met: the client sees a failed transfer
        }
        $left = $size;
        while ($left > 0) {
            $piece = fread($fp, min(ORV_BLOCK, $left));
            if ($piece === false || $piece === '') {
                fclose($fp);
                return;
            }
            echo $piece;
            $left -= strlen($piece);
        }
        fclose($fp);
        if (ob_get_level() === 0) {
            flush();  // with an output buffer around us (a wrapper script), that one decides
        }
    }
    if ($missing !== null) {
        echo $missing;
    }
}

orv_download_main();
