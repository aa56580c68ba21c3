<?php
// Router for PHP's built-in web server in the tests: serves the docroot as it is (static files,
// download.php), logs every request, and misbehaves on request.
//
// ORV_TEST_CONTROL names a folder outside the docroot with:
//   requests.log  one line per request: METHOD <tab> path [<tab> unpacked "files" of a POST, or
//                 the Range header of a GET]
//   rules         one rule per line: <path|*> <action> [argument] [times=N]
//                 chunk N        the normal reply in N-byte pieces, each flushed on its own
//                 close-after N  announce the full length, send N bytes, close the connection
//                 truncate N     send only N bytes, no length announced (a clean, short body)
//                 lowercase-length  the normal reply with its length header as "content-length"
//                 html           a 200 reply with an HTML page instead of the content
//                 status CODE    that status with a small HTML page
//                 text WORDS     a 200 plain text reply made of the rest of the line
//                 delay MS       wait, then the normal reply
//                 stall N        send N bytes, then nothing while the connection stays open
//                 corrupt N      the normal reply with the byte at offset N inverted
//                 pad N          the normal reply followed by N bytes of text
//                 ignore-range   the whole file with status 200, whatever Range asked for
//                 whole-close-after N  ignore-range, then close-after N: a server that ignores
//                                Range on a line that drops at the same point every time
//                 range-from N   a 206 part that starts at byte N, whatever Range asked for
//                 times=N applies the rule to the next N matching requests only.
//   A static file asked for with "Range: bytes=N-" gets 206 and the bytes from N, as the web
//   servers operators use do (the built-in server alone ignores Range); every rule above applies
//   to that part.
//   rules.used    how often each rule line has fired (kept by this script)
//   targets.log   one line per request: the request target exactly as sent, still encoded

$ctl = getenv('ORV_TEST_CONTROL');
$path = rawurldecode(parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH) ?? '/');
$method = $_SERVER['REQUEST_METHOD'] ?? 'GET';
$docroot = rtrim($_SERVER['DOCUMENT_ROOT'], '/');

if ($path === '/__orv/ping') {
    header('Content-Type: text/plain');
    echo 'pong';
    return true;
}

// The unpacked names, read no further than 64 MiB: the tests send bombs too, and bzdecompress
// would unpack them whole, past the server's memory limit.
function orv_logged_names(string $packed): string
{
    $tmp = tmpfile();
    fwrite($tmp, $packed);
    $bz = @bzopen(stream_get_meta_data($tmp)['uri'], 'r');
    $names = '';
    while ($bz !== false && strlen($names) <= (64 << 20)) {
        $piece = @bzread($bz, 1 << 20);
        if ($piece === false || bzerrno($bz) !== 0) {
            return '<not bzip2>';
        }
        if ($piece === '') {
            return $names;
        }
        $names .= $piece;
    }
    return $bz === false ? '<not bzip2>' : '<too long>';
}

function orv_log_request(string $ctl, string $method, string $path): void
{
    $line = $method . "\t" . $path;
    if ($method === 'POST' && isset($_POST['files']) && is_string($_POST['files'])) {
        $line .= "\t" . orv_logged_names($_POST['files']);
    } elseif (isset($_SERVER['HTTP_RANGE'])) {
        $line .= "\t" . $_SERVER['HTTP_RANGE'];
    }
    file_put_contents($ctl . '/requests.log', $line . "\n", FILE_APPEND | LOCK_EX);
    file_put_contents($ctl . '/targets.log', ($_SERVER['REQUEST_URI'] ?? '') . "\n",
        FILE_APPEND | LOCK_EX);
}

// The first rule that matches this path and still has uses left, marked as used.
function orv_take_rule(string $ctl, string $path): ?array
{
    $rules = @file($ctl . '/rules', FILE_IGNORE_NEW_LINES);
    if (!$rules) {
        return null;
    }
    $usedFile = $ctl . '/rules.used';
    $used = @json_decode((string)@file_get_contents($usedFile), true) ?: [];
    foreach ($rules as $i => $line) {
        $words = preg_split('/\s+/', trim($line));
        if (count($words) < 2 || ($words[0] !== '*' && $words[0] !== $path)) {
            continue;
        }
        $times = null;
        $last = end($words);
        if (preg_match('/^times=(\d+)$/', $last, $m)) {
            $times = (int)$m[1];
            array_pop($words);
        }
        $count = $used[$i] ?? 0;
        if ($times !== null && $count >= $times) {
            continue;
        }
        $used[$i] = $count + 1;
        file_put_contents($usedFile, json_encode($used), LOCK_EX);
        return ['action' => $words[1], 'args' => array_slice($words, 2)];
    }
    return null;
}

// The body the request would normally get, with its status.
function orv_normal_reply(string $docroot, string $path, bool $ranges = true): array
{
    if (basename($path) === 'download.php') {
        ob_start();
        include $docroot . $path;
        $body = ob_get_clean();
        header_remove('Content-Length');
        return [http_response_code() ?: 200, $body];
    }
    $file = $docroot . $path;
    if (!is_file($file)) {
        return [404, '<!doctype html><html><head><title>404 Not Found</title></head><body>'
            . '<h1>Not Found</h1><p>The requested resource was not found.</p></body></html>'];
    }
    $body = file_get_contents($file);
    $range = $_SERVER['HTTP_RANGE'] ?? '';
    if ($ranges && preg_match('/^bytes=(\d+)-$/', $range, $m)) {
        $from = (int)$m[1];
        if ($from >= strlen($body)) {
            header('Content-Range: bytes */' . strlen($body));
            return [416, ''];
        }
        header('Content-Range: bytes ' . $from . '-' . (strlen($body) - 1) . '/' . strlen($body));
        return [206, substr($body, $from)];
    }
    return [200, $body];
}

function orv_page(int $code, string $title): void
{
    http_response_code($code);
    header('Content-Type: text/html; charset=utf-8');
    echo "<!DOCTYPE html>\n<html><head><title>$title</title></head>"
        . "<body><h1>$title</h1><p>Please try again later.</p></body></html>\n";
}

if ($ctl !== false && $ctl !== '') {
    orv_log_request($ctl, $method, $path);
}
$rule = ($ctl !== false && $ctl !== '') ? orv_take_rule($ctl, $path) : null;
if ($rule === null) {
    if (isset($_SERVER['HTTP_RANGE']) && basename($path) !== 'download.php') {
        $rule = ['action' => 'normal', 'args' => []];  // served here: the built-in server ignores Range
    } else {
        return false;  // the built-in server serves the file or runs the script itself
    }
}

$arg = (int)($rule['args'][0] ?? 0);
switch ($rule['action']) {
    case 'html':
        orv_page(200, 'Service Unavailable');
        return true;
    case 'status':
        orv_page($arg, 'Error ' . $arg);
        return true;
    case 'text':
        header('Content-Type: text/plain');
        echo implode(' ', $rule['args']);
        return true;
    case 'delay':
        usleep($arg * 1000);
        return false;
}

$wholeFile = in_array($rule['action'], ['ignore-range', 'whole-close-after', 'range-from'], true);
[$code, $body] = orv_normal_reply($docroot, $path, !$wholeFile);
if ($rule['action'] === 'range-from' && $code === 200) {
    $length = strlen($body);
    $body = substr($body, min($arg, $length));
    header('Content-Range: bytes ' . $arg . '-' . ($length - 1) . '/' . $length);
    $code = 206;
}
http_response_code($code);
header('Content-Type: application/octet-stream');
switch ($rule['action']) {
    case 'chunk':
        header('Content-Length: ' . strlen($body));
        $n = max(1, $arg);
        for ($i = 0; $i < strlen($body); $i += $n) {
            echo substr($body, $i, $n);
            flush();
            usleep(200);
        }
        break;
    case 'close-after':
    case 'whole-close-after':
        header('Content-Length: ' . strlen($body));
        echo substr($body, 0, $arg);
        flush();
        break;
    case 'truncate':
        echo substr($body, 0, $arg);
        break;
    case 'stall':
        header('Content-Length: ' . strlen($body));
        echo substr($body, 0, $arg);
        flush();
        sleep(5);
        break;
    case 'corrupt':
        if ($arg < strlen($body)) {
            $body[$arg] = chr(ord($body[$arg]) ^ 0xFF);
        }
        header('Content-Length: ' . strlen($body));
        echo $body;
        break;
    case 'pad':
        $body .= substr(str_repeat('padding ', intdiv($arg, 8) + 1), 0, $arg);
        header('Content-Length: ' . strlen($body));
        echo $body;
        break;
    case 'lowercase-length':
        header('content-length: ' . strlen($body));
        echo $body;
        break;
    default:
        echo $body;
}
return true;
