//! A C face over HuggingFace `tokenizers` for the auto formatter: load a tokenizer.json, encode
//! without special tokens, decode skipping special tokens, map a token's text to its id.
//!
//! Every entry point catches panics. Failures come back as a message the caller frees with
//! `ostrel_tok_free_error`; counts are the full count even when the caller's buffer was short.

use std::ffi::{c_char, CStr, CString};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::ptr;

use tokenizers::Tokenizer;

pub struct OstrelTokenizer(Tokenizer);

fn set_error(out: *mut *mut c_char, message: String) {
    if out.is_null() {
        return;
    }
    let text = CString::new(message.replace('\0', " ")).unwrap_or_default();
    unsafe { *out = text.into_raw() };
}

fn panic_text(payload: Box<dyn std::any::Any + Send>) -> String {
    if let Some(s) = payload.downcast_ref::<&str>() {
        format!("tokenizer panicked: {s}")
    } else if let Some(s) = payload.downcast_ref::<String>() {
        format!("tokenizer panicked: {s}")
    } else {
        "tokenizer panicked".to_string()
    }
}

/// Runs `f`, turning its error or panic into a message; `fallback` is returned on failure.
fn guarded<T>(error: *mut *mut c_char, fallback: T, f: impl FnOnce() -> Result<T, String>) -> T {
    match catch_unwind(AssertUnwindSafe(f)) {
        Ok(Ok(value)) => value,
        Ok(Err(message)) => {
            set_error(error, message);
            fallback
        }
        Err(payload) => {
            set_error(error, panic_text(payload));
            fallback
        }
    }
}

/// The tokenizer read from the UTF-8 path `path`, or null with `*error` set.
#[no_mangle]
pub extern "C" fn ostrel_tok_load(path: *const c_char, error: *mut *mut c_char) -> *mut OstrelTokenizer {
    guarded(error, ptr::null_mut(), || {
        if path.is_null() {
            return Err("no path given".to_string());
        }
        let path = unsafe { CStr::from_ptr(path) }.to_str().map_err(|e| e.to_string())?;
        let tokenizer = Tokenizer::from_file(path).map_err(|e| e.to_string())?;
        Ok(Box::into_raw(Box::new(OstrelTokenizer(tokenizer))))
    })
}

/// Encodes `len` bytes of UTF-8 text without adding special tokens. Writes up to `cap` ids to
/// `out` and returns how many the text has, or -1 with `*error` set.
#[no_mangle]
pub extern "C" fn ostrel_tok_encode(
    tok: *const OstrelTokenizer,
    text: *const u8,
    len: usize,
    out: *mut u32,
    cap: usize,
    error: *mut *mut c_char,
) -> i64 {
    guarded(error, -1, || {
        let tok = unsafe { tok.as_ref() }.ok_or("no tokenizer")?;
        let bytes = if len == 0 { &[][..] } else { unsafe { std::slice::from_raw_parts(text, len) } };
        let text = std::str::from_utf8(bytes).map_err(|e| e.to_string())?;
        let encoding = tok.0.encode(text, false).map_err(|e| e.to_string())?;
        let ids = encoding.get_ids();
        if !out.is_null() {
            for (i, id) in ids.iter().take(cap).enumerate() {
                unsafe { *out.add(i) = *id };
            }
        }
        Ok(ids.len() as i64)
    })
}

/// Decodes `n` ids with special tokens skipped. Writes up to `cap` bytes of UTF-8 to `out` and
/// returns the decoded text's full length in bytes, or -1 with `*error` set.
#[no_mangle]
pub extern "C" fn ostrel_tok_decode(
    tok: *const OstrelTokenizer,
    ids: *const u32,
    n: usize,
    out: *mut u8,
    cap: usize,
    error: *mut *mut c_char,
) -> i64 {
    guarded(error, -1, || {
        let tok = unsafe { tok.as_ref() }.ok_or("no tokenizer")?;
        let ids = if n == 0 { &[][..] } else { unsafe { std::slice::from_raw_parts(ids, n) } };
        let text = tok.0.decode(ids, true).map_err(|e| e.to_string())?;
        if !out.is_null() {
            let k = text.len().min(cap);
            unsafe { ptr::copy_nonoverlapping(text.as_ptr(), out, k) };
        }
        Ok(text.len() as i64)
    })
}

/// The id of the token whose text is `token` (added tokens included), or -1 when there is none.
#[no_mangle]
pub extern "C" fn ostrel_tok_token_to_id(
    tok: *const OstrelTokenizer,
    token: *const c_char,
    error: *mut *mut c_char,
) -> i64 {
    guarded(error, -1, || {
        let tok = unsafe { tok.as_ref() }.ok_or("no tokenizer")?;
        if token.is_null() {
            return Err("no token given".to_string());
        }
        let token = unsafe { CStr::from_ptr(token) }.to_str().map_err(|e| e.to_string())?;
        Ok(tok.0.token_to_id(token).map_or(-1, i64::from))
    })
}

/// Frees a tokenizer from `ostrel_tok_load`; null is ignored.
#[no_mangle]
pub extern "C" fn ostrel_tok_free(tok: *mut OstrelTokenizer) {
    if !tok.is_null() {
        let _ = catch_unwind(AssertUnwindSafe(|| drop(unsafe { Box::from_raw(tok) })));
    }
}

/// Frees an error message; null is ignored.
#[no_mangle]
pub extern "C" fn ostrel_tok_free_error(error: *mut c_char) {
    if !error.is_null() {
        drop(unsafe { CString::from_raw(error) });
    }
}
