// The window's web view hands a character that GTK's input method commits by itself, with
// no preedit (an emoji, or any character outside the basic plane, typed through a keysym
// of its own or a compose table), to the page as a composition that never started: a
// key-down of code 229, the text going in as "insertFromComposition", then a composition
// end, and no composition start. The widget takes a composition's text from the place in
// its input element that the last composition start recorded; with none it reads from a
// stale place and sends again whatever the line's earlier keys left there (the element
// keeps the text of the keys the widget has sent until Enter). Such a composition is given
// its missing start, at the place where its text goes in, just before it goes in.
export function startLoneCompositions(input: HTMLTextAreaElement): () => void {
  let composing = false;
  const onStart = () => {
    composing = true;
  };
  const onEnd = () => {
    composing = false;
  };
  const onBeforeInput = (e: Event) => {
    const type = (e as InputEvent).inputType;
    if (composing || (type !== 'insertFromComposition' && type !== 'insertCompositionText')) return;
    input.dispatchEvent(new CompositionEvent('compositionstart', { data: '' }));
  };
  input.addEventListener('compositionstart', onStart);
  input.addEventListener('compositionend', onEnd);
  input.addEventListener('beforeinput', onBeforeInput);
  return () => {
    input.removeEventListener('compositionstart', onStart);
    input.removeEventListener('compositionend', onEnd);
    input.removeEventListener('beforeinput', onBeforeInput);
  };
}
