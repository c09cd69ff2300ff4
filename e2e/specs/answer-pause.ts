// A question that comes up while the user types takes only keys typed after a pause of half a
// second (the keys of its first moment, and those in one run with them, are held back): a test
// answers it with a key as a person does, after looking at it.
import type { Page } from '@playwright/test';

export const ANSWER_PAUSE_MS = 700;

/** Waits as a person does between seeing a question and answering it with a key. */
export const pauseToAnswer = (page: Page) => page.waitForTimeout(ANSWER_PAUSE_MS);
