// The desktop web view can hand the page a key typed right after a pointer move and click before
// the click itself (a bare web view does the same): the key's press goes to whatever held the
// focus (nothing, as a rule), only its release reaches the text field the click focused, and the
// character is lost. A field given the release of such a press, with the click in between, types
// the character.

const TEXT_INPUTS = new Set(['text', 'search', 'email', 'url', 'tel', 'password']);

type TextField = HTMLTextAreaElement | HTMLInputElement;

function textField(target: EventTarget | null): TextField | null {
  if (target instanceof HTMLTextAreaElement) return target;
  if (target instanceof HTMLInputElement && TEXT_INPUTS.has(target.type)) return target;
  return null;
}

function editable(target: EventTarget | null): boolean {
  return textField(target) !== null || (target instanceof HTMLElement && target.isContentEditable);
}

/** A key that types one character by itself. */
function typesCharacter(event: KeyboardEvent): boolean {
  return [...event.key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey && !event.isComposing;
}

function typeInto(field: TextField, text: string): void {
  // Typed as the user would have: the field's own edit (with its undo step and input event).
  if (document.execCommand?.('insertText', false, text)) return;
  const start = field.selectionStart ?? field.value.length;
  field.setRangeText(text, start, field.selectionEnd ?? start, 'end');
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
}

/** Watches the page's keys for a press that a click overtook; answers the function that stops it. */
export function keepKeysTypedBeforeClick(view: Window = window): () => void {
  let stray: { key: string; code: string; clicked: boolean } | null = null;

  // In the bubbling phase, after the page's own handlers: a press one of them used is not stray.
  const onKeyDown = (event: KeyboardEvent) => {
    stray = typesCharacter(event) && !event.defaultPrevented && !editable(event.target) ? { key: event.key, code: event.code, clicked: false } : null;
  };
  const onPointerPress = () => {
    if (stray) stray.clicked = true;
  };
  const onKeyUp = (event: KeyboardEvent) => {
    const pressed = stray;
    stray = null;
    if (!pressed?.clicked || event.key !== pressed.key || event.code !== pressed.code) return;
    const field = textField(event.target);
    if (!field || field.readOnly || field.disabled || field.ownerDocument.activeElement !== field) return;
    typeInto(field, pressed.key);
  };
  view.addEventListener('keydown', onKeyDown);
  view.addEventListener('mousedown', onPointerPress, true);
  view.addEventListener('keyup', onKeyUp);
  return () => {
    view.removeEventListener('keydown', onKeyDown);
    view.removeEventListener('mousedown', onPointerPress, true);
    view.removeEventListener('keyup', onKeyUp);
  };
}
