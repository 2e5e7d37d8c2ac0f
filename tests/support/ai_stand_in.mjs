// A loopback stand-in for an OpenAI-style AI provider, for the scripts that
// drive quillbox-testhost: it listens on a free port of 127.0.0.1, records
// every request and answers with the texts the test queues, in order.
import { createServer } from 'node:http';

export async function startAiStandIn() {
  const requests = [];
  const answers = [];
  const server = createServer((request, response) => {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      requests.push({ method: request.method, path: request.url, headers: request.headers, body });
      const answer = answers.shift() ?? { status: 200, text: '(no answer queued)' };
      const payload = answer.status === 200
        ? { choices: [{ index: 0, message: { role: 'assistant', content: answer.text } }] }
        : { error: { message: answer.text } };
      response.writeHead(answer.status, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(payload));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    requests,
    // A reply text, or an error status with its message.
    queue(text, status = 200) { answers.push({ status, text }); },
    close() { return new Promise((resolve) => server.close(resolve)); },
  };
}
